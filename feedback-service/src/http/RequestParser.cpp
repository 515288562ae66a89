/*
 * Turns raw bytes into request fields, and parse errors into a status and a reason.
 * setRequestTarget() serves both RequestParser and takeRequestLine(), so a target is split and
 * decoded the same way on either path.
 */
#include "RequestParser.h"

#include "HttpMessage.h"

#include <string>

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

beast::string_view trimmedField(beast::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

void setRequestTarget(HttpRequest *request, beast::string_view target)
{
    request->target.assign(target.data(), target.size());
    const auto question = request->target.find('?');
    // Without a '?', `question` is npos and substr() takes the whole target. The split precedes
    // decoding, so "%3F" stays part of the path, where a '+' also stays a plus.
    const std::string path = request->target.substr(0, question);
    request->path = QueryString::decode(QByteArray::fromStdString(path), false);
    if (question != std::string::npos)
        request->query = QueryString(QByteArray::fromStdString(request->target.substr(question + 1)));
}

void takeRequestLine(beast::string_view data, std::size_t maxTargetBytes, HttpRequest *request)
{
    const std::size_t end = data.find('\n');
    if (end == beast::string_view::npos)
        return;
    beast::string_view line = data.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // Needs two separate spaces and a version after the last; otherwise the request is left
    // untouched. The target is all that lies between them: "GET /a b HTTP/1.1" gives "/a b".
    if (first == beast::string_view::npos || first == last || !line.substr(last + 1).starts_with("HTTP/"))
        return;
    const beast::string_view target = line.substr(first + 1, last - first - 1);
    if (target.size() > maxTargetBytes)
        return;
    request->method.assign(line.data(), first);
    setRequestTarget(request, target);
}

// For errors of the base parser. A refusal by RequestParser itself sets bad_value, which would end
// in the last branch as 400; its own status, such as 414, is in refusalStatus().
void describeParseError(const error_code &ec, int *status, QString *reason)
{
    if (ec == http::error::header_limit) {
        *status = 431;
        *reason = QStringLiteral("request header fields too large");
    } else if (ec == http::error::body_limit) {
        *status = 413;
        *reason = QStringLiteral("request too large");
    } else if (ec == http::error::multiple_content_length) {
        *status = 400;
        *reason = QStringLiteral("repeated Content-Length");
    } else if (ec == http::error::bad_transfer_encoding) {
        *status = 400;
        *reason = QStringLiteral("Transfer-Encoding with Content-Length");
    } else {
        *status = 400;
        *reason = QStringLiteral("malformed request: %1").arg(QString::fromStdString(ec.message()));
    }
}
