/*
 * Shares one process-wide string by reference, so an assignment reaches later callers.
 */
#include "CurrentLanguage.h"

QString &GetCurrentLanguage()
{
    static QString language;
    return language;
}

bool IsRightToLeftLanguage(const QString &language)
{
    return language == QLatin1String("Arabic");
}
