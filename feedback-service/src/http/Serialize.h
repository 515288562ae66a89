#pragma once

#include <string>

struct HttpResponse;

// Status line, header fields and body in one piece, so that the answer
// leaves in one write. `headOnly` leaves the body out (a HEAD request).
std::string serialize(const HttpResponse &response, bool keepAlive, bool headOnly);
