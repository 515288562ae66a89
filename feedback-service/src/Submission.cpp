/*
 * Reads one feedback document in a single pass, without building a JSON tree, and writes texts
 * back as JSON. StrictJson::read() drives SubmissionReader, which files the values the schema
 * names into slots and skips the others. Submission::parse() then runs Checker over the slots in a
 * fixed order, so a syntax error anywhere in the text is reported before a wrong member. Option
 * texts are encoded during the reading by appendJsonString(), which optionsDocument() also uses
 * for answers that have no encoded list yet.
 */
#include "Submission.h"

#include "StrictJson.h"

#include <QByteArray>

#include <climits>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

// A member of the schema as the document had it, or Missing.
struct Value {
    // Missing is the default, so a slot no event reached differs from an explicit null: the first
    // is reported as missing, the second as having the wrong type.
    enum class Kind { Missing, Null, Boolean, Number, String, Object, Array };
    Kind kind = Kind::Missing;
    double number = 0;
    QString text;
};

// One element of "data", whatever its kind: for [5], self becomes a Number and parse() refuses
// data[0] as not an object.
struct Entry {
    Value self;
    Value type;
    Value question;
    Value answer;
    Value options;
    std::vector<Value> optionEntries;
    // Grows as an opening bracket and texts joined by commas. It has no closing bracket until
    // parse() adds one, and stays empty while no string option has come.
    QByteArray optionsJson;
    Value boxContent;
};

// Keeps the members the schema names, and of the others nothing but that
// they were there, as the events come: the checks run once the whole text
// has been read.
class SubmissionReader : public StrictJson::Handler {
public:
    Value top;
    Value pid, sysType, account, device, version, other, stars, lang, vipType, data;
    std::vector<Entry> entries;

    void startObject() override { begin(Value::Kind::Object); }
    void startArray() override { begin(Value::Kind::Array); }
    // begin() pushes one level for every object or array, skipped ones included, so each end event
    // must pop exactly one.
    void endObject() override { m_within.pop_back(); }
    void endArray() override { m_within.pop_back(); }
    // The slot found here waits in m_member for the value, whose event follows the key directly.
    void key(std::string &name) override { m_member = member(name, &m_memberHolds); }
    void null() override { scalar(Value::Kind::Null); }
    void boolean(bool) override { scalar(Value::Kind::Boolean); }
    void number(double value) override
    {
        if (Value *slot = scalar(Value::Kind::Number))
            slot->number = value;
    }
    void string(std::string &text) override
    {
        Value *value = scalar(Value::Kind::String);
        if (!value)
            return;
        value->text = QString::fromUtf8(text.data(), int(text.size()));
        // scalar() opens no level, so the top of m_within still tells where this text stood. An
        // option that is not a string adds nothing here, but parse() then refuses the document, so
        // an accepted answer has the same entries in both forms.
        if (!m_within.empty() && m_within.back() == Within::Options) {
            QByteArray &json = entries.back().optionsJson;
            json += json.isEmpty() ? '[' : ',';
            Submission::appendJsonString(&json, text.data(), int(text.size()));
        }
    }

private:
    // What the members or entries of an open object or array are.
    enum class Within { Skipped, Top, Data, Entry, Answer, Options };

    // The kind of value that may open a level; begin() compares it with what the document really
    // has.
    static Value::Kind kindOf(Within within)
    {
        return within == Within::Data || within == Within::Options ? Value::Kind::Array : Value::Kind::Object;
    }

    // Finds the slot for a key by the level it stands in, so "type" counts inside an entry but not
    // at the top. Pointers into entries.back() hold until entries grows, which place() does only
    // for a direct element of "data", never between a key and its value.
    Value *member(const std::string &name, Within *holds)
    {
        *holds = Within::Skipped;
        switch (m_within.back()) {
        case Within::Top:
            if (name == "pid")
                return &pid;
            if (name == "sys_type")
                return &sysType;
            if (name == "account")
                return &account;
            if (name == "device")
                return &device;
            if (name == "version")
                return &version;
            if (name == "other")
                return &other;
            if (name == "stars")
                return &stars;
            if (name == "lang")
                return &lang;
            if (name == "vip_type")
                return &vipType;
            if (name == "data") {
                *holds = Within::Data;
                return &data;
            }
            return nullptr;
        case Within::Entry:
            if (name == "type")
                return &entries.back().type;
            if (name == "question")
                return &entries.back().question;
            if (name == "answer") {
                *holds = Within::Answer;
                return &entries.back().answer;
            }
            return nullptr;
        case Within::Answer:
            if (name == "options") {
                *holds = Within::Options;
                return &entries.back().options;
            }
            if (name == "box_content")
                return &entries.back().boxContent;
            return nullptr;
        default:
            return nullptr;
        }
    }

    // Where the value that starts now goes, and what it holds if it is an
    // object or array; null for a value the schema does not name.
    Value *place(Within *holds)
    {
        *holds = Within::Skipped;
        // With no level open, this value is the document itself.
        if (m_within.empty()) {
            *holds = Within::Top;
            return &top;
        }
        switch (m_within.back()) {
        case Within::Skipped:
            return nullptr;
        case Within::Data:
            // Every element gets an entry, even one of the wrong kind, so the index in entries is
            // the position in the document that the error paths name.
            entries.emplace_back();
            *holds = Within::Entry;
            return &entries.back().self;
        case Within::Options:
            entries.back().optionEntries.emplace_back();
            return &entries.back().optionEntries.back();
        default: {
            Value *member = m_member;
            *holds = m_memberHolds;
            // Cleared so that a slot serves one value only.
            m_member = nullptr;
            return member;
        }
        }
    }

    Value *scalar(Value::Kind kind)
    {
        Within holds;
        Value *value = place(&holds);
        if (value)
            value->kind = kind;
        return value;
    }

    void begin(Value::Kind kind)
    {
        Within holds;
        Value *value = place(&holds);
        if (value)
            value->kind = kind;
        // A level counts only if the value has the kind the schema wants. For "data": {"type": 1}
        // the slot records Object and the level is Skipped, so no entry arises from its members
        // and the check later reports that "data" must be an array.
        m_within.push_back(holds != Within::Skipped && kindOf(holds) == kind ? holds : Within::Skipped);
    }

    std::vector<Within> m_within;
    Value *m_member = nullptr;
    Within m_memberHolds = Within::Skipped;
};

// Collects the first problem found; the checks stop at it. Paths are made
// only for that one.
class Checker {
public:
    explicit Checker(QString *reason)
        : m_reason(reason)
    {
    }

    bool failed() const { return m_failed; }

    template <typename Path> void fail(const Path &path, const QString &what)
    {
        // Later failures change nothing, so parse() can make its checks in a row without testing
        // each result.
        if (m_failed)
            return;
        m_failed = true;
        if (m_reason)
            *m_reason = QStringLiteral("\"%1\" %2").arg(path(), what);
    }

    // Null passes, since it was there; the type test that follows refuses it.
    template <typename Path> bool present(const Value &value, const Path &path)
    {
        if (value.kind != Value::Kind::Missing)
            return true;
        fail(path, QStringLiteral("is missing"));
        return false;
    }

    // JSON has only one number type; an integer member must hold a whole
    // number that fits the int the library sent it from.
    template <typename Path> int integer(const Value &value, const Path &path, int min = INT_MIN, int max = INT_MAX)
    {
        if (!present(value, path))
            return 0;
        const double number = value.kind == Value::Kind::Number ? value.number : 0;
        // 5.0 is accepted as 5 and 4.5 fails the floor test; with a maximum of 5, 6 fails the
        // range. The range test also keeps the cast below defined.
        if (value.kind != Value::Kind::Number || !std::isfinite(number) || std::floor(number) != number || number < min
            || number > max) {
            if (min == INT_MIN && max == INT_MAX)
                fail(path, QStringLiteral("must be an integer"));
            else
                fail(path, QStringLiteral("must be an integer from %1 to %2").arg(min).arg(max));
            return 0;
        }
        return static_cast<int>(number);
    }

    // Lengths count UTF-16 units, as the library's own limits do.
    template <typename Path> QString text(const Value &value, const Path &path, int maxLength)
    {
        if (value.kind != Value::Kind::String) {
            fail(path, QStringLiteral("must be a string"));
            return {};
        }
        if (value.text.size() > maxLength) {
            fail(path, QStringLiteral("is longer than %1 characters").arg(maxLength));
            return {};
        }
        return value.text;
    }

    // text() with the test for a missing member first. Options go to text() directly, since an
    // element that was counted cannot be missing.
    template <typename Path> QString string(const Value &value, const Path &path, int maxLength)
    {
        if (!present(value, path))
            return {};
        return text(value, path, maxLength);
    }

    // The number of entries to read, 0 when the member is not a fitting array.
    template <typename Path> int array(const Value &value, std::size_t size, const Path &path, int maxEntries)
    {
        if (!present(value, path))
            return 0;
        if (value.kind != Value::Kind::Array) {
            fail(path, QStringLiteral("must be an array"));
            return 0;
        }
        // Compared before the size is narrowed, so the int returned lies between 0 and maxEntries.
        if (size > std::size_t(maxEntries)) {
            fail(path, QStringLiteral("has more than %1 entries").arg(maxEntries));
            return 0;
        }
        return int(size);
    }

    template <typename Path> bool object(const Value &value, const Path &path)
    {
        if (value.kind != Value::Kind::Object) {
            fail(path, QStringLiteral("must be an object"));
            return false;
        }
        return true;
    }

private:
    QString *m_reason;
    bool m_failed = false;
};

// Makes a path from a literal. N counts the closing NUL: "pid" has N = 4 and gives 3 characters.
// The lambda keeps a reference to the array, so the name must outlive it, as a string literal
// does.
template <std::size_t N> auto named(const char (&name)[N])
{
    return [&name] { return QString::fromLatin1(name, int(N - 1)); };
}

} // namespace

bool Submission::parse(const QByteArray &body, Submission *out, QString *reason, QByteArray *stored)
{
    SubmissionReader read;
    QString syntaxError;
    // `stored` is filled as soon as the text has been read, so it may be set even when a member
    // check below makes parse() return false.
    if (!StrictJson::read(body, &read, &syntaxError, stored)) {
        if (reason)
            *reason = QStringLiteral("body is not valid JSON: %1").arg(syntaxError);
        return false;
    }
    if (read.top.kind != Value::Kind::Object) {
        if (reason)
            *reason = QStringLiteral("body must be a JSON object");
        return false;
    }

    // A failed check yields 0 or an empty text, and the final test of failed() keeps such a result
    // from the caller.
    Checker check(reason);
    Submission result;
    result.pid = check.integer(read.pid, named("pid"));
    result.sysType = check.integer(read.sysType, named("sys_type"));
    result.account = check.string(read.account, named("account"), kMaxAccount);
    result.device = check.string(read.device, named("device"), kMaxDevice);
    result.version = check.string(read.version, named("version"), kMaxVersion);
    result.other = check.string(read.other, named("other"), kMaxOther);
    result.stars = check.integer(read.stars, named("stars"), 0, 5);
    result.lang = check.string(read.lang, named("lang"), kMaxLang);
    result.vipType = check.integer(read.vipType, named("vip_type"));

    // 0 when "data" is missing, not an array or too long; the loop is then skipped.
    const int count = check.array(read.data, read.entries.size(), named("data"), kMaxAnswers);
    result.answers.reserve(count);
    for (int i = 0; i < count && !check.failed(); ++i) {
        const Entry &entry = read.entries.at(std::size_t(i));
        const auto at = [i] { return QStringLiteral("data[%1]").arg(i); };
        if (!check.object(entry.self, at))
            break;
        Answer answer;
        answer.type = check.integer(entry.type, [&at] { return at() + QStringLiteral(".type"); });
        answer.question = check.string(
            entry.question, [&at] { return at() + QStringLiteral(".question"); }, kMaxQuestion);
        const auto bodyPath = [&at] { return at() + QStringLiteral(".answer"); };
        // Presence goes first, because object() alone would report a missing answer as one of the
        // wrong type. Leaving the loop is enough, as the failure is already recorded.
        if (!check.present(entry.answer, bodyPath) || !check.object(entry.answer, bodyPath))
            break;
        const auto optionsPath = [&bodyPath] { return bodyPath() + QStringLiteral(".options"); };
        const int options = check.array(entry.options, entry.optionEntries.size(), optionsPath, kMaxOptions);
        answer.options.reserve(options);
        for (int j = 0; j < options && !check.failed(); ++j) {
            answer.options.append(check.text(
                entry.optionEntries.at(std::size_t(j)),
                [&optionsPath, j] { return QStringLiteral("%1[%2]").arg(optionsPath()).arg(j); }, kMaxOption));
        }
        // Closes the list the reader began: options a and b arrive as ["a","b" and get their
        // bracket here, while an answer without options becomes [].
        answer.optionsJson = entry.optionsJson.isEmpty() ? QByteArray("[]") : entry.optionsJson + ']';
        answer.boxContent = check.string(
            entry.boxContent, [&bodyPath] { return bodyPath() + QStringLiteral(".box_content"); }, kMaxBoxContent);
        result.answers.append(answer);
    }

    if (check.failed())
        return false;
    if (out)
        *out = std::move(result);
    return true;
}

// An answer from parse() holds at least [], so an empty optionsJson means it was filled in another
// way and must be encoded from its options.
QByteArray Submission::optionsDocument(const Answer &answer)
{
    if (!answer.optionsJson.isEmpty())
        return answer.optionsJson;
    QByteArray json = "[";
    for (const QString &option : answer.options) {
        // More than the bracket means an option came before. Even an empty option adds two quotes,
        // so the comma is not missed after it.
        if (json.size() > 1)
            json += ',';
        const QByteArray utf8 = option.toUtf8();
        appendJsonString(&json, utf8.constData(), utf8.size());
    }
    return json + ']';
}

// Copies runs of plain bytes whole and breaks them only for a quote, a backslash or a control
// character. Bytes from 0x80 up pass unchanged, so UTF-8 stays UTF-8.
void Submission::appendJsonString(QByteArray *out, const char *utf8, int size)
{
    static const char hex[] = "0123456789abcdef";
    out->reserve(out->size() + size + 2);
    *out += '"';
    int plain = 0; // the start of the run copied as it is
    for (int i = 0; i < size; ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and taken for a control
        // character without this cast.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out->append(utf8 + plain, i - plain);
        // The next run starts after the escaped byte. For a"b the text a is copied, the quote
        // escaped, plain becomes 2, and the append after the loop writes b.
        plain = i + 1;
        switch (c) {
        case '"':
            *out += "\\\"";
            break;
        case '\\':
            *out += "\\\\";
            break;
        case '\b':
            *out += "\\b";
            break;
        case '\f':
            *out += "\\f";
            break;
        case '\n':
            *out += "\\n";
            break;
        case '\r':
            *out += "\\r";
            break;
        case '\t':
            *out += "\\t";
            break;
        default: {
            const char escape[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf] };
            out->append(escape, 6);
        }
        }
    }
    // The run after the last escape, or the whole text when nothing needed one.
    out->append(utf8 + plain, size - plain);
    *out += '"';
}
