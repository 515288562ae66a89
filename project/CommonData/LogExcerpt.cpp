#include "LogExcerpt.h"

namespace {

// The escape of one UTF-16 unit, or an empty string when it stands as it is.
QString escaped(QChar unit)
{
    switch (unit.unicode()) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    const ushort code = unit.unicode();
    // A log reader, or a viewer, takes U+0085 (next line) and the two
    // separators for line breaks just like CR and LF.
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029)
        return QStringLiteral("\\u") + QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    return {};
}

} // namespace

QString LogExcerpt(const QString &text)
{
    QString excerpt;
    excerpt.reserve(qMin(text.size(), kMaxLoggedTextLength) + 16);
    int used = 0;
    int i = 0;
    for (; i < text.size() && used < kMaxLoggedTextLength; ++i) {
        const QChar unit = text.at(i);
        const QString escape = escaped(unit);
        if (!escape.isEmpty()) {
            excerpt += escape;
            ++used;
            continue;
        }
        // Never split a surrogate pair: half a character would be written as
        // an invalid sequence.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (used + 2 > kMaxLoggedTextLength)
                break;
            excerpt += unit;
            excerpt += text.at(++i);
            used += 2;
            continue;
        }
        excerpt += unit;
        ++used;
    }
    if (i < text.size())
        excerpt += QStringLiteral("...[%1 more characters cut]").arg(text.size() - i);
    return excerpt;
}
