#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

enum class LogLevel { Info, Warning, Error };

// How a log line is written: as the text it was given (the default), or,
// for a machine, as one JSON object per line with "time" (RFC 3339, UTC),
// "level", "event" and either "message" or the event's own fields.
namespace LogFormat {

enum class Style { Text, Json };

// "text" or "json".
bool parseStyle(const QString &name, Style *style);
// Once at start, before any thread logs.
void setStyle(Style style);
Style style();

// The finished line with its line feed. `text` is the line as the text
// style shows it, usually after its time; in JSON that time becomes
// "time" and the rest "message", unless `fields` are given (a request),
// which then stand in its place. Wherever `secret` appears, also
// percent-encoded, it shows as "***".
QByteArray render(
    LogLevel level, const char *event, const QString &text, const QJsonObject &fields, const QString &secret);
// `line` with every occurrence of `secret` as "***": as it stands, and in
// any piece between separators of a request target that decodes to text
// containing it (%XX escapes, '+').
QString masked(const QString &line, const QString &secret);

} // namespace LogFormat
