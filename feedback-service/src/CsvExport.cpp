#include "CsvExport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// Spreadsheets pass over blanks and invisible characters before a formula
// (a no-break or ideographic space, a zero-width space, a byte order mark,
// line and page breaks), and read the full-width, small and minus-sign
// forms of its first characters as the ASCII ones.
bool isPassedOver(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Format;
}

bool startsFormula(QChar c)
{
    static const QString starts = QStringLiteral("=+-@\uff1d\uff0b\uff0d\uff20\ufe62\ufe63\ufe66\ufe6b\u2212");
    return starts.contains(c);
}

bool readsAsFormula(const QString &text)
{
    if (text.startsWith(QLatin1Char('\t')) || text.startsWith(QLatin1Char('\r')))
        return true;
    for (const QChar c : text) {
        if (!isPassedOver(c))
            return startsFormula(c);
    }
    return false;
}

} // namespace

namespace CsvExport {

QString cell(const QString &text)
{
    QString value = text;
    if (readsAsFormula(value))
        value.prepend(QLatin1Char('\''));
    value.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QByteArray header()
{
    return "\"id\",\"received_at\",\"pid\",\"version\",\"stars\",\"lang\",\"account\",\"device\",\"other\","
           "\"sys_type\",\"vip_type\",\"answers\"\r\n";
}

QByteArray row(const SubmissionStore::ExportRow &submission)
{
    // Numbers are the service's own and cannot be formulas; only texts
    // from the submission go through cell().
    const auto number = [](qint64 value) { return QStringLiteral("\"%1\"").arg(value); };
    // The answers as the compact JSON of the submission's own "data".
    const QByteArray answers = QJsonDocument(
        QJsonDocument::fromJson(submission.rawDocument).object().value(QStringLiteral("data")).toArray())
                                   .toJson(QJsonDocument::Compact);
    const QStringList cells { number(submission.id), cell(submission.receivedAt), number(submission.pid),
        cell(submission.version), number(submission.stars), cell(submission.lang), cell(submission.account),
        cell(submission.device), cell(submission.other), number(submission.sysType), number(submission.vipType),
        cell(QString::fromUtf8(answers)) };
    return (cells.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
}

} // namespace CsvExport
