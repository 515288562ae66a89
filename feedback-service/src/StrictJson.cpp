#include "StrictJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace {

class Reader {
public:
    explicit Reader(const QByteArray &text)
        : m_begin(text.constData())
        , m_at(text.constData())
        , m_end(text.constData() + text.size())
    {
    }

    bool document(QJsonValue *out)
    {
        if (m_end - m_at >= 3 && uchar(m_at[0]) == 0xEF && uchar(m_at[1]) == 0xBB && uchar(m_at[2]) == 0xBF)
            return fail(QStringLiteral("byte order mark before the document"));
        skipBlanks();
        QJsonValue value;
        if (!readValue(&value, 0))
            return false;
        skipBlanks();
        if (m_at != m_end)
            return fail(QStringLiteral("unexpected data after the document"));
        *out = value;
        return true;
    }

    QString error() const { return QStringLiteral("%1 at offset %2").arg(m_error).arg(m_errorOffset); }

private:
    bool fail(const QString &what)
    {
        m_error = what;
        m_errorOffset = m_at - m_begin;
        return false;
    }

    bool atEnd() const { return m_at == m_end; }
    char peek() const { return *m_at; }

    void skipBlanks()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    bool readValue(QJsonValue *out, int depth)
    {
        if (atEnd())
            return fail(QStringLiteral("unexpected end of the document"));
        switch (peek()) {
        case '{':
            return readObject(out, depth + 1);
        case '[':
            return readArray(out, depth + 1);
        case '"': {
            QString text;
            if (!readString(&text))
                return false;
            *out = text;
            return true;
        }
        case 't':
            return readLiteral("true", QJsonValue(true), out);
        case 'f':
            return readLiteral("false", QJsonValue(false), out);
        case 'n':
            return readLiteral("null", QJsonValue(QJsonValue::Null), out);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return readNumber(out);
            return fail(QStringLiteral("unexpected character"));
        }
    }

    bool readLiteral(const char *word, const QJsonValue &value, QJsonValue *out)
    {
        for (const char *c = word; *c; ++c, ++m_at) {
            if (atEnd() || peek() != *c)
                return fail(QStringLiteral("invalid literal"));
        }
        *out = value;
        return true;
    }

    bool readObject(QJsonValue *out, int depth)
    {
        if (depth > StrictJson::kMaxDepth)
            return fail(QStringLiteral("nesting deeper than %1 levels").arg(StrictJson::kMaxDepth));
        ++m_at; // '{'
        QJsonObject object;
        skipBlanks();
        if (!atEnd() && peek() == '}') {
            ++m_at;
            *out = object;
            return true;
        }
        for (;;) {
            skipBlanks();
            if (atEnd() || peek() != '"')
                return fail(QStringLiteral("expected a member name"));
            const char *keyStart = m_at;
            QString key;
            if (!readString(&key))
                return false;
            if (object.contains(key)) {
                m_at = keyStart;
                return fail(QStringLiteral("duplicate member \"%1\"").arg(key.left(40)));
            }
            skipBlanks();
            if (atEnd() || peek() != ':')
                return fail(QStringLiteral("expected ':' after a member name"));
            ++m_at;
            skipBlanks();
            QJsonValue value;
            if (!readValue(&value, depth))
                return false;
            object.insert(key, value);
            skipBlanks();
            if (atEnd())
                return fail(QStringLiteral("unterminated object"));
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == '}') {
                ++m_at;
                *out = object;
                return true;
            }
            return fail(QStringLiteral("expected ',' or '}' in an object"));
        }
    }

    bool readArray(QJsonValue *out, int depth)
    {
        if (depth > StrictJson::kMaxDepth)
            return fail(QStringLiteral("nesting deeper than %1 levels").arg(StrictJson::kMaxDepth));
        ++m_at; // '['
        QJsonArray array;
        skipBlanks();
        if (!atEnd() && peek() == ']') {
            ++m_at;
            *out = array;
            return true;
        }
        for (;;) {
            skipBlanks();
            QJsonValue value;
            if (!readValue(&value, depth))
                return false;
            array.append(value);
            skipBlanks();
            if (atEnd())
                return fail(QStringLiteral("unterminated array"));
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == ']') {
                ++m_at;
                *out = array;
                return true;
            }
            return fail(QStringLiteral("expected ',' or ']' in an array"));
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool readDigits()
    {
        if (atEnd() || !isDigit(peek()))
            return fail(QStringLiteral("expected a digit"));
        while (!atEnd() && isDigit(peek()))
            ++m_at;
        return true;
    }

    bool readNumber(QJsonValue *out)
    {
        const char *start = m_at;
        if (peek() == '-')
            ++m_at;
        if (atEnd() || !isDigit(peek()))
            return fail(QStringLiteral("expected a digit"));
        if (peek() == '0') {
            ++m_at;
            if (!atEnd() && isDigit(peek()))
                return fail(QStringLiteral("leading zero in a number"));
        } else {
            readDigits();
        }
        if (!atEnd() && peek() == '.') {
            ++m_at;
            if (!readDigits())
                return false;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            if (!atEnd() && (peek() == '+' || peek() == '-'))
                ++m_at;
            if (!readDigits())
                return false;
        }
        // QByteArray::toDouble reads in the C locale whatever the process
        // locale says.
        bool ok = false;
        const double number = QByteArray(start, int(m_at - start)).toDouble(&ok);
        if (!ok || !std::isfinite(number)) {
            m_at = start;
            return fail(QStringLiteral("number out of range"));
        }
        *out = number;
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool readHex4(char16_t *unit)
    {
        if (m_end - m_at < 4)
            return fail(QStringLiteral("incomplete \\u escape"));
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(m_at[i]);
            if (digit < 0)
                return fail(QStringLiteral("invalid \\u escape"));
            value = value * 16 + digit;
        }
        m_at += 4;
        *unit = char16_t(value);
        return true;
    }

    static bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
    static bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

    bool readEscape(QString *text)
    {
        ++m_at; // backslash
        if (atEnd())
            return fail(QStringLiteral("unterminated string"));
        const char c = peek();
        ++m_at;
        switch (c) {
        case '"':
            text->append(QLatin1Char('"'));
            return true;
        case '\\':
            text->append(QLatin1Char('\\'));
            return true;
        case '/':
            text->append(QLatin1Char('/'));
            return true;
        case 'b':
            text->append(QLatin1Char('\b'));
            return true;
        case 'f':
            text->append(QLatin1Char('\f'));
            return true;
        case 'n':
            text->append(QLatin1Char('\n'));
            return true;
        case 'r':
            text->append(QLatin1Char('\r'));
            return true;
        case 't':
            text->append(QLatin1Char('\t'));
            return true;
        case 'u':
            break;
        default:
            m_at -= 2;
            return fail(QStringLiteral("invalid escape"));
        }
        char16_t unit = 0;
        if (!readHex4(&unit))
            return false;
        if (!isHighSurrogate(unit) && !isLowSurrogate(unit)) {
            text->append(QChar(unit));
            return true;
        }
        if (isHighSurrogate(unit) && m_end - m_at >= 2 && m_at[0] == '\\' && m_at[1] == 'u') {
            const char *next = m_at;
            m_at += 2;
            char16_t low = 0;
            if (!readHex4(&low))
                return false;
            if (isLowSurrogate(low)) {
                text->append(QChar(unit));
                text->append(QChar(low));
                return true;
            }
            m_at = next;
        }
        // Half a pair, as Qt's JSON writer escapes it when a text was cut in
        // the middle of a character (the library cuts its texts by UTF-16
        // units). It cannot be stored as UTF-8; the half character becomes
        // U+FFFD rather than costing the user the whole submission.
        text->append(QChar(QChar::ReplacementCharacter));
        return true;
    }

    // One UTF-8 sequence of two to four bytes, checked as RFC 3629 demands:
    // no overlong forms, no surrogates, nothing above U+10FFFF.
    bool readUtf8(QString *text)
    {
        const uchar lead = uchar(peek());
        int length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            return fail(QStringLiteral("invalid UTF-8"));
        }
        if (m_end - m_at < length)
            return fail(QStringLiteral("invalid UTF-8"));
        for (int i = 1; i < length; ++i) {
            const uchar next = uchar(m_at[i]);
            if ((next & 0xC0) != 0x80)
                return fail(QStringLiteral("invalid UTF-8"));
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return fail(QStringLiteral("invalid UTF-8"));
        m_at += length;
        if (code >= 0x10000) {
            text->append(QChar(QChar::highSurrogate(code)));
            text->append(QChar(QChar::lowSurrogate(code)));
        } else {
            text->append(QChar(char16_t(code)));
        }
        return true;
    }

    bool readString(QString *out)
    {
        ++m_at; // opening quote
        QString text;
        for (;;) {
            if (atEnd())
                return fail(QStringLiteral("unterminated string"));
            const uchar c = uchar(peek());
            if (c == '"') {
                ++m_at;
                *out = text;
                return true;
            }
            if (c == '\\') {
                if (!readEscape(&text))
                    return false;
            } else if (c < 0x20) {
                return fail(QStringLiteral("unescaped control character in a string"));
            } else if (c < 0x80) {
                text.append(QLatin1Char(char(c)));
                ++m_at;
            } else if (!readUtf8(&text)) {
                return false;
            }
        }
    }

    const char *m_begin;
    const char *m_at;
    const char *m_end;
    QString m_error;
    qint64 m_errorOffset = 0;
};

} // namespace

bool StrictJson::parse(const QByteArray &text, QJsonValue *out, QString *error)
{
    Reader reader(text);
    QJsonValue value;
    if (!reader.document(&value)) {
        if (error)
            *error = reader.error();
        return false;
    }
    if (out)
        *out = value;
    return true;
}
