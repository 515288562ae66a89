#pragma once

#include <QJsonValue>
#include <QString>

#include <string>

class QByteArray;

// A strict JSON reader for request bodies, on nlohmann-json's event
// interface. Qt's own parser forgives more than JSON allows (numbers such as
// "2." or ".5", unknown escapes, raw control characters in strings) and
// silently keeps the last of two equal keys; a body that two readers could
// understand differently is refused here instead. Beyond the grammar it
// refuses a byte order mark, a NUL byte, numbers beyond the range of a
// double, duplicate keys and nesting deeper than kMaxDepth. A \u escape of
// U+0000 or of half a surrogate pair reads as U+FFFD (see storable()).
namespace StrictJson {

constexpr int kMaxDepth = 32;

// What read() passes on of a document, in its order, once the strict
// checks passed for it; texts are UTF-8, numbers read as doubles. The events
// go on after a handler has found what it does not want, since a fault of
// the grammar further on is the one to report.
class Handler {
public:
    virtual ~Handler() = default;
    virtual void startObject() = 0;
    virtual void endObject() = 0;
    virtual void startArray() = 0;
    virtual void endArray() = 0;
    virtual void key(std::string &name) = 0;
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void number(double value) = 0;
    virtual void string(std::string &value) = 0;
};

// Reads the text once, passing its events to `handler`. Returns false with a
// one-line reason naming the byte offset in `error` when the text is refused;
// `stored`, when given, gets storable(text).
bool read(const QByteArray &text, Handler *handler, QString *error, QByteArray *stored = nullptr);

// On success puts the document into `out` and returns true; otherwise
// returns false with a one-line reason naming the byte offset in `error`.
bool parse(const QByteArray &text, QJsonValue *out, QString *error);

// The text with every \u escape that no store can keep as text (U+0000,
// half a surrogate pair) replaced by \ufffd, same length, nothing else
// changed: the document as it is stored, so that the stored copy and the
// parsed columns say the same and both stores hold the same bytes.
QByteArray storable(const QByteArray &text);

} // namespace StrictJson
