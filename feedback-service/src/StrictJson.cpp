#include "StrictJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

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

// Checks what the grammar leaves open, no key twice in one object and no
// nesting deeper than the limit, and passes the events on.
class StrictReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit StrictReader(StrictJson::Handler *handler)
        : m_handler(handler)
    {
    }

    bool null() override
    {
        m_handler->null();
        return true;
    }
    bool boolean(bool value) override
    {
        m_handler->boolean(value);
        return true;
    }
    bool number_integer(number_integer_t value) override
    {
        m_handler->number(double(value));
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        m_handler->number(double(value));
        return true;
    }
    bool number_float(number_float_t value, const string_t &text) override
    {
        // The parser refuses what overflows a double but reads what
        // underflows it as zero, which the sender did not write.
        if (value == 0 && text.substr(0, text.find_first_of("eE")).find_first_of("123456789") != std::string::npos)
            return refuse(QStringLiteral("number out of range"));
        m_handler->number(value);
        return true;
    }
    bool string(string_t &value) override
    {
        m_handler->string(value);
        return true;
    }
    bool binary(binary_t &) override { return refuse(QStringLiteral("binary value")); }

    bool start_object(std::size_t) override
    {
        if (!open())
            return false;
        m_handler->startObject();
        return true;
    }
    bool end_object() override
    {
        m_keys.pop_back();
        m_handler->endObject();
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (!open())
            return false;
        m_handler->startArray();
        return true;
    }
    bool end_array() override
    {
        m_keys.pop_back();
        m_handler->endArray();
        return true;
    }

    bool key(string_t &name) override
    {
        std::vector<std::string> &keys = m_keys.back();
        // Objects are small; a sorted list keeps a large hostile one cheap.
        const auto at = std::lower_bound(keys.begin(), keys.end(), name);
        if (at != keys.end() && *at == name)
            return refuse(
                QStringLiteral("duplicate member \"%1\"").arg(QString::fromUtf8(name.data(), int(name.size()))));
        keys.insert(at, name);
        m_handler->key(name);
        return true;
    }

    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &exception) override
    {
        m_error
            = QStringLiteral("%1 at offset %2").arg(describe(exception.what())).arg(position > 0 ? position - 1 : 0);
        return false;
    }

    const QString &error() const { return m_error; }

private:
    // The parser's own words for a fault, in this service's terms.
    static QString describe(const char *what)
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

    bool open()
    {
        if (int(m_keys.size()) >= StrictJson::kMaxDepth)
            return refuse(QStringLiteral("nesting deeper than %1 levels").arg(StrictJson::kMaxDepth));
        m_keys.emplace_back();
        return true;
    }

    StrictJson::Handler *m_handler;
    // The keys seen in each open object or array, innermost last.
    std::vector<std::vector<std::string>> m_keys;
    QString m_error;
};

// Builds the document from the events.
class DocumentBuilder : public StrictJson::Handler {
public:
    void null() override { add(QJsonValue(QJsonValue::Null)); }
    void boolean(bool value) override { add(QJsonValue(value)); }
    void number(double value) override { add(QJsonValue(value)); }
    void string(std::string &value) override { add(QJsonValue(fromUtf8(value))); }
    void startObject() override { open(true); }
    void endObject() override { close(); }
    void startArray() override { open(false); }
    void endArray() override { close(); }
    void key(std::string &name) override { m_stack.back().key = fromUtf8(name); }

    const QJsonValue &document() const { return m_document; }

private:
    struct Frame {
        bool isObject = false;
        QJsonObject object;
        QJsonArray array;
        QString key;
    };

    static QString fromUtf8(const std::string &text) { return QString::fromUtf8(text.data(), int(text.size())); }

    void open(bool isObject)
    {
        m_stack.emplace_back();
        m_stack.back().isObject = isObject;
    }

    void close()
    {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        add(frame.isObject ? QJsonValue(frame.object) : QJsonValue(frame.array));
    }

    void add(const QJsonValue &value)
    {
        if (m_stack.empty()) {
            m_document = value;
            return;
        }
        Frame &frame = m_stack.back();
        if (frame.isObject)
            frame.object.insert(frame.key, value);
        else
            frame.array.append(value);
    }

    std::vector<Frame> m_stack;
    QJsonValue m_document;
};

} // namespace

bool StrictJson::read(const QByteArray &text, Handler *handler, QString *error, QByteArray *stored)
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
    StrictReader reader(handler);
    const char *begin = prepared.constData();
    if (!nlohmann::json::sax_parse(
            begin, begin + prepared.size(), &reader, nlohmann::json::input_format_t::json, true, false))
        return fail(reader.error());
    if (stored)
        *stored = prepared;
    return true;
}

bool StrictJson::parse(const QByteArray &text, QJsonValue *out, QString *error)
{
    DocumentBuilder builder;
    if (!read(text, &builder, error))
        return false;
    if (out)
        *out = builder.document();
    return true;
}

QByteArray StrictJson::storable(const QByteArray &text)
{
    // Most documents hold no \u escape at all: no copy for them.
    if (!text.contains("\\u"))
        return text;
    QByteArray prepared = text;
    replaceUnstorableEscapes(&prepared);
    return prepared;
}
