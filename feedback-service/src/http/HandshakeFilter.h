#pragma once

#include <string>

namespace HandshakeFilter {

// Makes a listening TCP socket drop every segment that opens a connection
// (SYN set), while handshakes already under way complete and queue for
// accept(). A server that stops accepts what has queued and then closes the
// socket: without this, a connection whose handshake completed between the
// last accept and the close would be reset by the kernel after its client
// had sent the request. A dropped SYN is sent again by the client and then
// refused once the socket is closed. False with the reason where the
// system has no socket filters.
bool refuseNewConnections(int listeningSocket, std::string *error);

} // namespace HandshakeFilter
