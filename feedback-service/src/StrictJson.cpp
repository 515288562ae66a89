#include "StrictJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexUnit(const char *at)
{
    return QByteArray(at, 4).toInt(nullptr, 16);
}

bool isHighSurrogate(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Qt's JSON writer escapes half a surrogate pair as a lone \u escape when a
// text was cut in the middle of a character (the library cuts its texts by
// UTF-16 units). Such a half cannot be stored as UTF-8, and U+0000, which
// JSON allows as \u0000, cannot be stored as PostgreSQL text or jsonb: a
// row holding either would break every later query that reads it as JSON.
// Both become U+FFFD here, escape for escape of the same length, rather
// than costing the user the whole submission. Only escapes inside strings
// are touched, so what the parser makes of the rest is unchanged.
void replaceUnstorableEscapes(QByteArray *text)
{
    char *data = text->data();
    const int size = text->size();
    bool inString = false;
    for (int i = 0; i < size; ++i) {
        if (!inString) {
            inString = data[i] == '"';
            continue;
        }
        if (data[i] == '"') {
            inString = false;
            continue;
        }
        if (data[i] != '\\')
            continue;
        if (i + 5 >= size || data[i + 1] != 'u' || !isHex(data[i + 2]) || !isHex(data[i + 3]) || !isHex(data[i + 4])
            || !isHex(data[i + 5])) {
            ++i; // a one-character escape, or one the parser will refuse
            continue;
        }
        const int unit = hexUnit(data + i + 2);
        const bool pairFollows = isHighSurrogate(unit) && i + 11 < size && data[i + 6] == '\\' && data[i + 7] == 'u'
            && isHex(data[i + 8]) && isHex(data[i + 9]) && isHex(data[i + 10]) && isHex(data[i + 11])
            && isLowSurrogate(hexUnit(data + i + 8));
        if (pairFollows) {
            i += 11;
        } else if (unit == 0 || isHighSurrogate(unit) || isLowSurrogate(unit)) {
            std::memcpy(data + i, "\\ufffd", 6);
            i += 5;
        } else {
            i += 5;
        }
    }
}

// Builds the document from the parser's events and checks what the grammar
// leaves open: no key twice in one object, no nesting deeper than the limit.
class DocumentBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return add(QJsonValue(QJsonValue::Null)); }
    bool boolean(bool value) override { return add(QJsonValue(value)); }
    bool number_integer(number_integer_t value) override { return add(QJsonValue(double(value))); }
    bool number_unsigned(number_unsigned_t value) override { return add(QJsonValue(double(value))); }
    bool number_float(number_float_t value, const string_t &text) override
    {
        // The parser refuses what overflows a double but reads what
        // underflows it as zero, which the sender did not write.
        if (value == 0 && text.substr(0, text.find_first_of("eE")).find_first_of("123456789") != std::string::npos)
            return refuse(QStringLiteral("number out of range"));
        return add(QJsonValue(value));
    }
    bool string(string_t &value) override { return add(QJsonValue(fromUtf8(value))); }
    bool binary(binary_t &) override { return refuse(QStringLiteral("binary value")); }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool key(string_t &name) override
    {
        Frame &frame = m_stack.back();
        frame.key = fromUtf8(name);
        if (frame.keys.contains(frame.key))
            return refuse(QStringLiteral("duplicate member \"%1\"").arg(frame.key));
        frame.keys.insert(frame.key);
        return true;
    }

    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &exception) override
    {
        m_error
            = QStringLiteral("%1 at offset %2").arg(describe(exception.what())).arg(position > 0 ? position - 1 : 0);
        return false;
    }

    const QJsonValue &document() const { return m_document; }
    const QString &error() const { return m_error; }

private:
    struct Frame {
        bool isObject = false;
        QJsonObject object;
        QJsonArray array;
        QString key;
        QSet<QString> keys;
    };

    static QString fromUtf8(const std::string &text) { return QString::fromUtf8(text.data(), int(text.size())); }

    // The parser's own words for a fault, in this service's terms.
    QString describe(const char *what) const
    {
        const QString text = QString::fromUtf8(what);
        const auto has = [&text](const char *part) { return text.contains(QLatin1String(part)); };
        if (has("expected end of input"))
            return QStringLiteral("unexpected data after the document");
        if (has("forbidden character after backslash") || has("must be followed by 4 hex digits") || has("surrogate"))
            return QStringLiteral("invalid escape");
        if (has("control character"))
            return QStringLiteral("unescaped control character");
        if (has("ill-formed UTF-8"))
            return QStringLiteral("invalid UTF-8");
        if (has("number overflow"))
            return QStringLiteral("number out of range");
        if (has("unexpected end of input") || has("missing closing quote"))
            return QStringLiteral("unexpected end of the document");
        if (has("invalid number"))
            return QStringLiteral("invalid number");
        return QStringLiteral("unexpected character");
    }

    bool refuse(const QString &reason)
    {
        m_error = reason;
        return false;
    }

    bool open(bool isObject)
    {
        if (int(m_stack.size()) >= StrictJson::kMaxDepth)
            return refuse(QStringLiteral("nesting deeper than %1 levels").arg(StrictJson::kMaxDepth));
        m_stack.emplace_back();
        m_stack.back().isObject = isObject;
        return true;
    }

    bool close()
    {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        return add(frame.isObject ? QJsonValue(frame.object) : QJsonValue(frame.array));
    }

    bool add(const QJsonValue &value)
    {
        if (m_stack.empty()) {
            m_document = value;
            return true;
        }
        Frame &frame = m_stack.back();
        if (frame.isObject)
            frame.object.insert(frame.key, value);
        else
            frame.array.append(value);
        return true;
    }

    std::vector<Frame> m_stack;
    QJsonValue m_document;
    QString m_error;
};

} // namespace

bool StrictJson::parse(const QByteArray &text, QJsonValue *out, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // The parser passes over a byte order mark, which JSON does not allow,
    // and stops at a NUL byte after a number as if the text ended there.
    if (text.startsWith("\xef\xbb\xbf"))
        return fail(QStringLiteral("byte order mark before the document at offset 0"));
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        return fail(QStringLiteral("unexpected NUL byte at offset %1").arg(nul));

    const QByteArray prepared = storable(text);
    DocumentBuilder builder;
    const char *begin = prepared.constData();
    if (!nlohmann::json::sax_parse(
            begin, begin + prepared.size(), &builder, nlohmann::json::input_format_t::json, true, false))
        return fail(builder.error());
    if (out)
        *out = builder.document();
    return true;
}

QByteArray StrictJson::storable(const QByteArray &text)
{
    QByteArray prepared = text;
    replaceUnstorableEscapes(&prepared);
    return prepared;
}
