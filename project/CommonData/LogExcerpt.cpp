#include "LogExcerpt.h"

QString LogExcerpt(const QString &text)
{
    if (text.size() <= kMaxLoggedTextLength)
        return text;
    int keep = kMaxLoggedTextLength;
    // Never split a surrogate pair: half a character would be written as an
    // invalid sequence.
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral("...[%1 more characters cut]").arg(text.size() - keep);
}
