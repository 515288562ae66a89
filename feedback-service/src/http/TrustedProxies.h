#pragma once

#include <QString>

#include <array>
#include <string>
#include <vector>

// The proxies in front of the service (a load balancer, say) whose
// X-Forwarded-For the service believes. Everything left of the nearest
// untrusted entry of that header could have been written by the client
// itself, so the client is the rightmost entry that is not a trusted proxy:
// a client that prepends addresses of its own changes nothing.
class TrustedProxies {
public:
    // Adds "ADDRESS/PREFIX" (IPv4 or IPv6; a bare address is that one
    // host). False with the reason for anything else.
    bool add(const QString &network, QString *error);
    bool isEmpty() const { return m_networks.empty(); }

    // Whether `address` (as text) lies in a trusted network.
    bool isTrusted(const std::string &address) const;
    // The client of a request from `peer` with the X-Forwarded-For entries
    // `forwardedFor` (all such headers, joined by commas; empty when there
    // are none): the peer itself unless it is trusted, else the rightmost
    // entry that is not trusted, or the leftmost one when all of them are.
    // An entry that is not an address ends the walk at the last one that
    // was. Addresses come back in their canonical text.
    std::string clientAddress(const std::string &peer, const std::string &forwardedFor) const;

private:
    struct Network {
        std::array<unsigned char, 16> bytes {};
        int prefix = 0;
        bool v4 = false;
    };
    std::vector<Network> m_networks;
};
