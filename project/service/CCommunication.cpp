/*
 * Converts between the feedback service's JSON and the questionnaire structs. A reply can be read
 * along two paths that must yield the same questions: ParseQuestionList goes through QJsonDocument
 * and fills defaults for missing or mistyped members, while ReadPlainQuestionReply runs
 * PlainReplyReader, a recursive-descent parser, over the raw bytes and returns false when it meets
 * something it leaves to Qt. A change to how one path fills an entry therefore needs the same
 * change in the other. Neither path measures option counts or text lengths, so CheckQuestionLimits
 * has to be called on the finished list. BuildSubmitJson handles the opposite direction, from a
 * submission record to text.
 */
#include "CCommunication.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cstdint>
#include <cstring>
#include <memory>

namespace zr_review {

namespace {

// QJsonValue::toInt already gives the default for non-numbers, for numbers
// that are not whole and for whole numbers outside the int range.
int readInt(const QJsonObject &object, QLatin1String key)
{
    // A missing member reads the same as a literal 0, so a reply without "code" gives 0, which is
    // not 1, and is turned down like any other wrong code.
    return object.value(key).toInt(0);
}

// Keyed reads rather than a walk over the members: Qt keeps an object's keys
// sorted, so a lookup is a short binary search on the stored key, while the
// walk builds a QString for every key it passes (measured slower, see the
// service benchmark). A missing or mistyped member gives the field's default.
QuestionInfo readQuestion(const QJsonObject &object)
{
    QuestionInfo question;
    question.type = readInt(object, QLatin1String("type"));
    // An absent "required" means optional, unlike a default-constructed entry.
    question.required = readInt(object, QLatin1String("required"));
    question.question = object.value(QLatin1String("question")).toString();
    // toArray() gives an empty array for a missing or mistyped member, so such a question simply
    // ends up without options.
    const QJsonArray texts = object.value(QLatin1String("options")).toArray();
    question.options.reserve(texts.size());
    // The index is the option's position in the array. An element that is not a string still takes
    // its place, with empty text, so the options after it keep their numbers.
    int index = 0;
    for (const QJsonValue &text : texts)
        question.options.append(QuestionOption { index++, text.toString() });
    question.enable_textbox = readInt(object, QLatin1String("enable_textbox"));
    question.box_prompt = object.value(QLatin1String("box_prompt")).toString();
    return question;
}

// The chosen options and the free text are nested together under "answer", while type and question
// stay on the outer level. With nothing chosen, "options" is still written, as an empty array.
QJsonObject answerObject(const QuestionAnswer &answer)
{
    QJsonArray options;
    for (const QString &option : answer.options)
        options.append(option);

    QJsonObject body;
    body.insert(QLatin1String("options"), options);
    body.insert(QLatin1String("box_content"), answer.box_content);

    QJsonObject object;
    object.insert(QLatin1String("type"), answer.type);
    object.insert(QLatin1String("question"), answer.question);
    object.insert(QLatin1String("answer"), body);
    return object;
}

// The reader behind ReadPlainQuestionReply: strict JSON, and within it only
// what it can read exactly as QJsonDocument would; anything else makes it
// give up (false), never guess.
class PlainReplyReader {
public:
    // No text decodes to more UTF-16 units than it has bytes, so one buffer
    // of the reply's size holds any of them.
    PlainReplyReader(const char *begin, const char *end)
        : m_at(begin)
        , m_end(end)
        , m_text(new char16_t[std::size_t(end - begin) + 1])
    {
    }

    bool read(QVector<QuestionInfo> &list)
    {
        if (!take('{'))
            return false;
        bool hasCode = false;
        bool hasData = false;
        int code = 0;
        // Questions collect here and reach list only after the whole reply has passed, so a
        // failure at the last byte still leaves the caller's list untouched.
        QVector<QuestionInfo> questions;
        if (!take('}')) {
            // Each pass needs a member name after the comma, so a trailing comma as in {"code":1,}
            // fails in key() and ends the read.
            do {
                const char *name = nullptr;
                int size = 0;
                if (!key(&name, &size))
                    return false;
                if (is(name, size, "code")) {
                    // A second "code" is refused, not resolved, since this reader makes no choice
                    // between two values. The same holds for "data" below.
                    if (hasCode || !integer(&code))
                        return false;
                    hasCode = true;
                } else if (is(name, size, "data")) {
                    if (hasData || !data(&questions))
                        return false;
                    hasData = true;
                } else if (!skipValue(0)) {
                    return false;
                }
            } while (take(','));
            if (!take('}'))
                return false;
        }
        // Only white space may follow the closing brace; any other trailing byte keeps m_at short
        // of m_end and refuses the reply.
        space();
        if (m_at != m_end || !hasCode || code != 1 || !hasData)
            return false;
        list += questions;
        return true;
    }

private:
    // Bounds the recursion of skipValue(), so that a deeply nested unknown member cannot use up
    // the stack.
    static constexpr int kMaxDepth = 64;

    static bool is(const char *name, int size, const char *expected)
    {
        // name points into the reply and has no terminating zero, so the lengths are compared
        // first and memcmp then stays within the name.
        return std::strlen(expected) == std::size_t(size) && std::memcmp(name, expected, std::size_t(size)) == 0;
    }

    void space()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool take(char c)
    {
        // White space is consumed even when c is not found. That does no harm between tokens, and
        // it lets callers try one character after another, such as '}' and then a member name.
        space();
        if (m_at < m_end && *m_at == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // A member name and its colon; names with escapes are left to Qt.
    bool key(const char **name, int *size)
    {
        if (!take('"'))
            return false;
        // The name is not copied: *name points into the reply's bytes, and *size is its length
        // without the quotes.
        const char *start = m_at;
        while (m_at < m_end && *m_at != '"') {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return false;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        *name = start;
        *size = int(m_at - start);
        ++m_at;
        return take(':');
    }

    // -?(0|[1-9][0-9]{0,8}), which every reader takes for the same int.
    bool integer(int *out)
    {
        space();
        const bool negative = m_at < m_end && *m_at == '-';
        if (negative)
            ++m_at;
        const char *start = m_at;
        int value = 0;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9' && m_at - start < 10) {
            value = value * 10 + (*m_at - '0');
            ++m_at;
        }
        const int digits = int(m_at - start);
        // Refuses a lone minus sign, leading zeros as in 007, and -0; a plain 0 passes.
        if (digits == 0 || digits > 9 || (*start == '0' && (digits > 1 || negative)))
            return false;
        // 2.0 and 2e0 are whole numbers too, which QJsonValue::toInt would accept, so they go to
        // the document path and are not cut short at the 2.
        if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            return false;
        *out = negative ? -value : value;
        return true;
    }

    // Reads the array of questions in order. An empty array succeeds with no questions, while an
    // element that is not an object fails the read, where the document path would make a default
    // entry of it.
    bool data(QVector<QuestionInfo> *questions)
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        do {
            // Checked before an entry is read, so exactly kMaxQuestions entries pass and one more
            // stops the read without being parsed.
            if (questions->size() >= zr_review::CCommunication::kMaxQuestions)
                return false; // refused, with its count, by the caller's reading
            QuestionInfo question;
            if (!readQuestion(&question))
                return false;
            questions->append(question);
        } while (take(','));
        return take(']');
    }

    // Inside this class the name hides the free readQuestion() above, so data() calls this one.
    // Both have to fill the same fields with the same defaults.
    bool readQuestion(QuestionInfo *question)
    {
        if (!take('{'))
            return false;
        // As readQuestion() fills an entry: every member absent is 0 or empty.
        question->type = 0;
        question->required = 0;
        question->enable_textbox = 0;
        // One bit for each known member. With "type" given twice, the first once(1) finds the bit
        // clear, sets it and returns true; the second finds it set and returns false, so the value
        // is not even read.
        unsigned seen = 0;
        const auto once = [&seen](unsigned bit) {
            const bool first = (seen & bit) == 0;
            seen |= bit;
            return first;
        };
        if (take('}'))
            return true;
        do {
            const char *name = nullptr;
            int size = 0;
            if (!key(&name, &size))
                return false;
            // A known member of the wrong type, such as "type":"3" or "question":null, leaves ok
            // false and fails the whole read. The document path then supplies that field's
            // default.
            bool ok = false;
            if (is(name, size, "type"))
                ok = once(1) && integer(&question->type);
            else if (is(name, size, "required"))
                ok = once(2) && integer(&question->required);
            else if (is(name, size, "question"))
                ok = once(4) && string(&question->question);
            else if (is(name, size, "options"))
                ok = once(8) && options(&question->options);
            else if (is(name, size, "enable_textbox"))
                ok = once(16) && integer(&question->enable_textbox);
            else if (is(name, size, "box_prompt"))
                ok = once(32) && string(&question->box_prompt);
            else
                ok = skipValue(1);
            if (!ok)
                return false;
        } while (take(','));
        return take('}');
    }

    bool options(QVector<QuestionOption> *options)
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        do {
            QuestionOption option;
            // Taken before the append, so the options are numbered 0, 1, 2 in array order, as
            // index++ numbers them in the free readQuestion().
            option.index = options->size();
            if (!string(&option.text))
                return false;
            options->append(option);
        } while (take(','));
        return take(']');
    }

    // Checks an unknown member's value for valid form and moves past it without storing it. Each
    // level of nesting adds one to depth, and a value at depth 65 is refused.
    bool skipValue(int depth)
    {
        space();
        if (m_at == m_end || depth > kMaxDepth)
            return false;
        switch (*m_at) {
        case '"':
            return string(nullptr);
        case '{':
            ++m_at;
            if (take('}'))
                return true;
            do {
                // Names in a skipped object go through string(), not key(), so escapes and
                // repeated names are accepted here: nothing looks at them.
                if (!string(nullptr) || !take(':') || !skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take('}');
        case '[':
            ++m_at;
            if (take(']'))
                return true;
            do {
                if (!skipValue(depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            // Any other first character lands here too and is refused, because number() finds no
            // digit.
            return number();
        }
    }

    bool literal(const char *word)
    {
        const std::size_t size = std::strlen(word);
        // The length is tested first so that memcmp cannot read past m_end. A longer word such as
        // "truex" passes here, but the caller's next take() then meets the x and fails.
        if (std::size_t(m_end - m_at) < size || std::memcmp(m_at, word, size) != 0)
            return false;
        m_at += size;
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)? within 15 digits: a double anyone reads
    // alike. Exponents and longer numbers are left to Qt.
    bool number()
    {
        if (m_at < m_end && *m_at == '-')
            ++m_at;
        int digits = 0;
        const char *start = m_at;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9') {
            ++m_at;
            ++digits;
        }
        if (digits == 0 || (*start == '0' && digits > 1))
            return false;
        if (m_at < m_end && *m_at == '.') {
            ++m_at;
            int fraction = 0;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9') {
                ++m_at;
                ++fraction;
            }
            if (fraction == 0)
                return false;
            // Digits on both sides of the point count towards the limit of 15, a leading zero
            // included: 0.125 counts as 4.
            digits += fraction;
        }
        return digits <= 15 && !(m_at < m_end && (*m_at == 'e' || *m_at == 'E'));
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool unit(char16_t *out)
    {
        if (m_end - m_at < 4)
            return false;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex(m_at[i]);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        m_at += 4;
        *out = char16_t(value);
        return true;
    }

    static bool isNonCharacter(char32_t code)
    {
        // Covers U+FDD0 to U+FDEF and the last two code points of each plane. The mask drops the
        // lowest bit and the plane number, so U+1FFFE and U+1FFFF both give 0xFFFE. Text holding
        // one of these is left to Qt.
        return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
    }

    void put(char32_t code)
    {
        // Beyond 16 bits a character becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
        // upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
        if (code >= 0x10000) {
            *m_out++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
            *m_out++ = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            *m_out++ = char16_t(code);
        }
    }

    // One continuation byte of a UTF-8 sequence into code.
    bool continuation(char32_t *code, unsigned char low = 0x80, unsigned char high = 0xBF)
    {
        if (m_at == m_end)
            return false;
        const auto c = static_cast<unsigned char>(*m_at);
        // The bounds are narrower than 0x80 to 0xBF only for a second byte whose lead byte demands
        // it; see character().
        if (c < low || c > high)
            return false;
        *code = (*code << 6) | (c & 0x3F);
        ++m_at;
        return true;
    }

    // A multi-byte UTF-8 character, the shortest form only, no surrogates.
    bool character()
    {
        const auto lead = static_cast<unsigned char>(*m_at++);
        char32_t code = 0;
        bool ok = false;
        // Leads 0xC0 and 0xC1 could only start an overlong form and 0x80 to 0xBF are continuation
        // bytes, so none of them matches a branch and ok stays false.
        if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1F;
            ok = continuation(&code);
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0F;
            // After 0xE0 a second byte below 0xA0 would encode something under U+0800, which fits
            // in two bytes. After 0xED one above 0x9F would give a surrogate, U+D800 to U+DFFF.
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
            ok = continuation(&code, low, high) && continuation(&code);
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07;
            // After 0xF0 a second byte below 0x90 would encode something under U+10000, which fits
            // in three bytes. After 0xF4 one above 0x8F would pass U+10FFFF, the end of Unicode.
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
            ok = continuation(&code, low, high) && continuation(&code) && continuation(&code);
        }
        if (!ok || isNonCharacter(code))
            return false;
        put(code);
        return true;
    }

    // Called with m_at just past the backslash. Each escape takes more bytes than the units it
    // writes, so m_text cannot overflow here.
    bool escape()
    {
        if (m_at == m_end)
            return false;
        const char c = *m_at++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            *m_out++ = char16_t(c);
            return true;
        case 'b':
            *m_out++ = u'\b';
            return true;
        case 'f':
            *m_out++ = u'\f';
            return true;
        case 'n':
            *m_out++ = u'\n';
            return true;
        case 'r':
            *m_out++ = u'\r';
            return true;
        case 't':
            *m_out++ = u'\t';
            return true;
        case 'u': {
            char16_t first = 0;
            if (!unit(&first) || first == 0 || (first >= 0xDC00 && first <= 0xDFFF))
                return false;
            if (first < 0xD800 || first > 0xDBFF) {
                if (isNonCharacter(first))
                    return false;
                *m_out++ = first;
                return true;
            }
            char16_t second = 0;
            if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                return false;
            m_at += 2;
            if (!unit(&second) || second < 0xDC00 || second > 0xDFFF)
                return false;
            const char32_t code = 0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(second) - 0xDC00);
            if (isNonCharacter(code))
                return false;
            *m_out++ = first;
            *m_out++ = second;
            return true;
        }
        default:
            return false;
        }
    }

    // Eight bytes at once while they are plain ASCII: no quote, backslash,
    // control character or high bit among them.
    static bool plainWord(const char *at)
    {
        std::uint64_t word = 0;
        // memcpy because at may have any alignment. The tests treat all eight bytes alike, so byte
        // order does not affect the answer.
        std::memcpy(&word, at, sizeof(word));
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        // A zero byte less one borrows and gets its high bit set, while ~x rules out bytes that
        // had it already. The borrow can mark a neighbouring byte wrongly, but only beside a real
        // zero, so the yes or no is still right.
        const auto hasZero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
        // Subtracting 0x20 from each byte sets the high bit for control characters: 0x1F becomes
        // 0xFF, while a space becomes 0. The XOR turns a byte equal to the quote or backslash into
        // zero, which hasZero then finds.
        return ((word | (word - ones * 0x20)) & highs) == 0 && !hasZero(word ^ (ones * '"'))
            && !hasZero(word ^ (ones * '\\'));
    }

    // A string into out, or only checked when out is null. Plain ASCII is
    // copied eight bytes at a time where it runs long, the two- and
    // three-byte characters of most scripts decoded in line.
    bool string(QString *out)
    {
        if (!take('"'))
            return false;
        // Every string is decoded into the same buffer from its start, overwriting the one before,
        // so a result has to be copied out before the next call.
        m_out = m_text.get();
        for (;;) {
            // Needs eight bytes left in the reply, since plainWord() reads all of them. The byte
            // loop below takes over at the first word that is not plain, and this loop resumes
            // only after an escape.
            while (m_end - m_at >= 8 && plainWord(m_at)) {
                for (int i = 0; i < 8; ++i)
                    m_out[i] = char16_t(static_cast<unsigned char>(m_at[i]));
                m_out += 8;
                m_at += 8;
            }
            unsigned char c = 0;
            while (m_at < m_end) {
                c = static_cast<unsigned char>(*m_at);
                if (c >= 0x80) {
                    if (!multiByte())
                        return false;
                    continue;
                }
                if (c < 0x20 || c == '"' || c == '\\')
                    break;
                *m_out++ = char16_t(c);
                ++m_at;
            }
            // Reached at the end of the reply, meaning the string was not closed, or at a raw
            // control character, which JSON allows only in escaped form.
            if (m_at == m_end || c < 0x20)
                return false;
            // Steps over the closing quote or the backslash; escape() relies on the backslash
            // being gone.
            ++m_at;
            if (c == '"')
                break;
            if (!escape())
                return false;
        }
        // The constructor copies the units, so the QString does not depend on m_text. With out
        // null the text has still been decoded, so skipped strings meet the same checks as stored
        // ones.
        if (out)
            *out = QString(reinterpret_cast<const QChar *>(m_text.get()), int(m_out - m_text.get()));
        return true;
    }

    // The character at m_at, whose first byte has its high bit set.
    bool multiByte()
    {
        const auto *at = reinterpret_cast<const unsigned char *>(m_at);
        const std::ptrdiff_t left = m_end - m_at;
        const unsigned char lead = at[0];
        // left is tested before at[1] is read, so a sequence cut off by the end of the reply falls
        // through to character(), which refuses it. The bytes C3 A9 give (0x03 << 6) | 0x29 =
        // 0xE9.
        if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && (at[1] & 0xC0) == 0x80) {
            *m_out++ = char16_t(((lead & 0x1F) << 6) | (at[1] & 0x3F));
            m_at += 2;
            return true;
        }
        // Leads 0xE1 to 0xEC cover U+1000 to U+CFFF, which holds no overlong forms, surrogates or
        // noncharacters, so no further test is needed. 0xE0 and 0xED to 0xEF do need one and go to
        // character().
        if (lead >= 0xE1 && lead <= 0xEC && left >= 3 && (at[1] & 0xC0) == 0x80 && (at[2] & 0xC0) == 0x80) {
            *m_out++ = char16_t(((lead & 0x0F) << 12) | ((at[1] & 0x3F) << 6) | (at[2] & 0x3F));
            m_at += 3;
            return true;
        }
        return character();
    }

    // m_at and m_end point into the caller's bytes, which must outlive the reader. m_at is the
    // next byte to read and does not pass m_end.
    const char *m_at;
    const char *m_end;
    std::unique_ptr<char16_t[]> m_text;
    // The next free unit in m_text, set afresh by string() and meaningful only while a string is
    // being decoded.
    char16_t *m_out = nullptr;
};

} // namespace

CCommunication::CCommunication(QObject *parent)
    : QObject(parent)
{
}

CCommunication::~CCommunication() = default;

void CCommunication::ParseQuestionList(QVector<QuestionInfo> &list, const QString &reply)
{
    if (reply.isEmpty())
        return;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return;
    // A reply whose top level is an array gives an empty object here, so its code reads as 0 and
    // the next check returns.
    const QJsonObject root = document.object();
    if (readInt(root, QLatin1String("code")) != 1)
        return;
    ParseQuestionList(list, root.value(QLatin1String("data")).toArray());
}

// Adds one entry for each element, so the list grows by exactly data.size(). An element that is
// not an object becomes a question with zero numbers and empty texts.
void CCommunication::ParseQuestionList(QVector<QuestionInfo> &list, const QJsonArray &data)
{
    list.reserve(list.size() + data.size());
    for (const QJsonValue &element : data)
        list.append(readQuestion(element.toObject()));
}

bool CCommunication::ReadPlainQuestionReply(QVector<QuestionInfo> &list, const QByteArray &reply)
{
    // The reader is a temporary that works directly on the bytes of reply and is gone when the
    // call returns; the questions in list hold their own strings.
    return PlainReplyReader(reply.constData(), reply.constData() + reply.size()).read(list);
}

QString CCommunication::CheckQuestionCount(int count)
{
    // A count equal to the limit is still accepted, and the empty string returned below means no
    // objection.
    if (count > kMaxQuestions)
        return QStringLiteral("%1 questions, more than %2").arg(count).arg(kMaxQuestions);
    return {};
}

QString CCommunication::CheckQuestionLimits(const QVector<QuestionInfo> &list)
{
    // The count comes first, so a list that is too long is reported without walking its questions.
    // After that the first offending question ends the check, its options tested before its texts
    // and its number counted from 1.
    QString count = CheckQuestionCount(list.size());
    if (!count.isEmpty())
        return count;
    for (int i = 0; i < list.size(); ++i) {
        const QuestionInfo &question = list.at(i);
        if (question.options.size() > kMaxOptions)
            return QStringLiteral("question %1 has %2 options, more than %3")
                .arg(i + 1)
                .arg(question.options.size())
                .arg(kMaxOptions);
        // One maximum covers the question, its prompt and its option texts, so the message gives
        // the longest length without saying which text it was. QString::size counts UTF-16 units,
        // so a character beyond U+FFFF counts as two.
        int longest = qMax(question.question.size(), question.box_prompt.size());
        for (const QuestionOption &option : question.options)
            longest = qMax(longest, option.text.size());
        if (longest > kMaxTextLength)
            return QStringLiteral("question %1 has a text of %2 characters, more than %3")
                .arg(i + 1)
                .arg(longest)
                .arg(kMaxTextLength);
    }
    return {};
}

void CCommunication::BuildSubmitJson(QString &json, const SubmitInfo &info)
{
    QJsonObject root;
    root.insert(QLatin1String("pid"), info.pid);
    root.insert(QLatin1String("sys_type"), info.sys_type);
    root.insert(QLatin1String("account"), info.account);
    root.insert(QLatin1String("device"), info.device);
    root.insert(QLatin1String("version"), info.version);
    root.insert(QLatin1String("other"), info.other);
    root.insert(QLatin1String("stars"), info.stars);
    root.insert(QLatin1String("lang"), info.lang);
    root.insert(QLatin1String("vip_type"), info.vip_type);

    QJsonArray data;
    for (const QuestionAnswer &answer : info.data)
        data.append(answerObject(answer));
    // Inserted even when there are no answers, so the document then carries an empty array and not
    // a missing member.
    root.insert(QLatin1String("data"), data);

    // toJson() returns UTF-8 bytes, hence fromUtf8; a local 8-bit conversion could garble text
    // outside ASCII.
    json = QString::fromUtf8(QJsonDocument(root).toJson());
}

} // namespace zr_review
