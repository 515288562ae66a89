/*
 * Keeps one process-wide override that starts invalid, so callers get the system clock until a
 * valid time is set.
 */
#include "Clock.h"

namespace {

QDateTime &fixedDateTime()
{
    static QDateTime dateTime;
    return dateTime;
}

} // namespace

QDateTime GetCurrentDateTime()
{
    const QDateTime &fixed = fixedDateTime();
    return fixed.isValid() ? fixed : QDateTime::currentDateTime();
}

void SetFixedCurrentDateTime(const QDateTime &dateTime)
{
    fixedDateTime() = dateTime;
}
