#pragma once

#include <QJsonValue>
#include <QString>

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

// On success puts the document into `out` and returns true; otherwise
// returns false with a one-line reason naming the byte offset in `error`.
bool parse(const QByteArray &text, QJsonValue *out, QString *error);

// The text with every \u escape that no store can keep as text (U+0000,
// half a surrogate pair) replaced by \ufffd, same length, nothing else
// changed: the document as it is stored, so that the stored copy and the
// parsed columns say the same and both stores hold the same bytes.
QByteArray storable(const QByteArray &text);

} // namespace StrictJson
