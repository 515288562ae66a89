/*
 * Finds and sets headers by name without regard to case, and renders method and target for the log
 * with the query masked first and the result then escaped.
 */
#include "HttpMessage.h"

#include <QList>
#include <QString>

namespace {

QString printable(const QByteArray &text)
{
    QString result;
    for (const QChar c : QString::fromUtf8(text)) {
        // A quote becomes \x22 and a line feed \x0a, two hex digits padded with zero.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('"'))
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace

QByteArray HttpRequest::header(const char *name) const
{
    for (const auto &entry : headers) {
        if (QByteArray::fromStdString(entry.first).compare(name, Qt::CaseInsensitive) == 0)
            return QByteArray::fromStdString(entry.second);
    }
    // A missing header and one with an empty value look the same to the caller.
    return {};
}

QString HttpRequest::loggableMethod() const
{
    return printable(QByteArray::fromStdString(method));
}

QString HttpRequest::loggableTarget() const
{
    QByteArray text = QByteArray::fromStdString(target);
    const int question = text.indexOf('?');
    // For "/a?b=1" this keeps "/a?" and appends the masked query.
    if (question >= 0)
        text = text.left(question + 1) + query.masked();
    return printable(text);
}

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            // The entry keeps its place and the spelling of its name.
            entry.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void HttpResponse::setContent(const QByteArray &content, const QByteArray &type)
{
    body = content;
    contentType = type;
}
