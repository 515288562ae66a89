/*
 * Builds an HTTP/1.1 response head, and where the framing allows the body too, by appending to one
 * string. The status comes first, then the content type, the response's own headers and the
 * framing field. A blank line closes the head. No state is kept between calls.
 */
#include "Serialize.h"

#include "HttpMessage.h"

namespace {

// A status not listed here still goes out with its number, followed by "Unknown".
const char *reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

} // namespace

std::string serialize(const HttpResponse &response, bool keepAlive, bool headOnly, Framing framing)
{
    std::string out;
    // The 256 bytes are a guess at the head's size; a longer head just makes the string grow.
    out.reserve(std::size_t(response.body.size()) + 256);
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += reasonPhrase(response.status);
    out += "\r\n";
    if (!response.contentType.isEmpty()) {
        out += "Content-Type: ";
        out.append(response.contentType.constData(), std::size_t(response.contentType.size()));
        out += "\r\n";
    }
    for (const auto &header : response.headers) {
        out.append(header.first.constData(), std::size_t(header.first.size()));
        out += ": ";
        out.append(header.second.constData(), std::size_t(header.second.size()));
        out += "\r\n";
    }
    // Also written for a HEAD request: a 12-byte body gives "Content-Length: 12" and no body.
    // UntilClose adds no field, so it needs keepAlive false for the client to be told of the
    // close.
    if (framing == Framing::Length) {
        out += "Content-Length: ";
        out += std::to_string(response.body.size());
        out += "\r\n";
    } else if (framing == Framing::Chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    }
    if (!keepAlive)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!headOnly && framing == Framing::Length)
        out.append(response.body.constData(), std::size_t(response.body.size()));
    return out;
}
