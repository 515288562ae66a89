/*
 * Turns a log message into the finished bytes of one line, either as plain text or as a JSON
 * object, with the secret hidden in both. render() picks the form from the process-wide style,
 * which setStyle() stores and style() reads back. Both forms pass their text through masked(); the
 * JSON form then searches the finished line once more for the secret as JSON escapes it.
 */
#include "LogFormat.h"

#include "http/QueryString.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <atomic>

namespace LogFormat {

namespace {

// Made on the first call, so a line logged while other static objects are still being built finds
// it ready.
std::atomic<Style> &chosen()
{
    static std::atomic<Style> value { Style::Text };
    return value;
}

const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        break;
    }
    return "error";
}

// The secret as it stands inside a JSON string, where '"', '\' and
// control characters are escaped.
QString jsonEscaped(const QString &secret)
{
    // The secret is wrapped in an array to let Qt escape it; cutting two characters at each end
    // drops [" and "].
    const QByteArray array = QJsonDocument(QJsonArray { secret }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(2, array.size() - 4));
}

} // namespace

bool parseStyle(const QString &name, Style *style)
{
    // The comparison is case sensitive, and an unknown name leaves *style as it was.
    if (name == QLatin1String("text"))
        *style = Style::Text;
    else if (name == QLatin1String("json"))
        *style = Style::Json;
    else
        return false;
    return true;
}

void setStyle(Style style)
{
    chosen() = style;
}

Style style()
{
    return chosen();
}

QString masked(const QString &line, const QString &secret)
{
    // An empty string is found everywhere, so replacing it would scatter asterisks through the
    // line.
    if (secret.isEmpty())
        return line;
    QString result = line;
    result.replace(secret, QStringLiteral("***"));
    static const QString separators = QStringLiteral(" \"?&=;/");
    int start = 0;
    // Runs one past the last character so that the final piece, which no separator ends, is
    // checked too.
    for (int i = 0; i <= result.size(); ++i) {
        if (i < result.size() && !separators.contains(result.at(i)))
            continue;
        const QString piece = result.mid(start, i - start);
        if (piece.contains(QLatin1Char('%')) || piece.contains(QLatin1Char('+'))) {
            // With the secret "a/b", the line "?token=a%2Fb" yields the piece "a%2Fb", which
            // decodes to the secret and leaves "?token=***".
            const QByteArray decoded = QueryString::decode(piece.toUtf8(), true);
            if (QString::fromUtf8(decoded.constData(), decoded.size()).contains(secret)) {
                result.replace(start, piece.size(), QStringLiteral("***"));
                // Now i stands just behind the three asterisks, where the piece's separator has
                // moved.
                i = start + 3;
            }
        }
        start = i + 1;
    }
    return result;
}

QByteArray render(
    LogLevel level, const char *event, const QString &text, const QJsonObject &fields, const QString &secret)
{
    if (style() == Style::Text)
        return (masked(text, secret) + QLatin1Char('\n')).toUtf8();

    // The lines begin with the time they were made at, as the text style
    // shows it; that is the event's time.
    static const QRegularExpression stamp(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(?:\\.\\d+)?Z) "));
    const QRegularExpressionMatch match = stamp.match(text);
    // Time, level and event lead, where a reader's eye looks first; the
    // rest follows in QJsonObject's order.
    const QJsonArray head { match.hasMatch() ? match.captured(1)
                                             : QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
        QLatin1String(levelName(level)), QLatin1String(event) };
    QJsonObject rest;
    // Given fields replace the message, so of the text only its time is used.
    if (fields.isEmpty())
        rest.insert(
            QStringLiteral("message"), masked(match.hasMatch() ? text.mid(match.capturedLength()) : text, secret));
    for (auto it = fields.begin(); it != fields.end(); ++it)
        rest.insert(it.key(), it->isString() ? QJsonValue(masked(it->toString(), secret)) : it.value());
    const QByteArray values = QJsonDocument(head).toJson(QJsonDocument::Compact);
    // Splitting at commas relies on the event name holding none; the time and the level have none.
    const QList<QByteArray> parts = values.mid(1, values.size() - 2).split(',');
    QByteArray json = "{\"time\":" + parts.at(0) + ",\"level\":" + parts.at(1) + ",\"event\":" + parts.at(2);
    const QByteArray others = QJsonDocument(rest).toJson(QJsonDocument::Compact);
    json += others.size() > 2 ? ',' + others.mid(1) : QByteArray("}");
    QString line = QString::fromUtf8(json);
    if (!secret.isEmpty())
        line.replace(jsonEscaped(secret), QStringLiteral("***"));
    return (line + QLatin1Char('\n')).toUtf8();
}

} // namespace LogFormat
