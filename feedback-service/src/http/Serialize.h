#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <string>

struct HttpResponse;

// How the end of a body is told: by its length; by chunks (a streamed body
// to an HTTP/1.1 client); by closing the connection (the same to HTTP/1.0).
enum class Framing { Length, Chunked, UntilClose };

// Status line, header fields and (with a length) the body in one piece, so
// that the answer leaves in one write. `headOnly` leaves the body out (a
// HEAD request).
std::string serialize(const HttpResponse &response, bool keepAlive, bool headOnly, Framing framing);

// Of `written` bytes of a write that began with `framing` bytes of
// anything else, how many were of the `body` bytes that followed.
inline qint64 bodyPart(std::size_t written, std::size_t framing, std::size_t body)
{
    return written <= framing ? 0 : qint64(std::min(written - framing, body));
}
