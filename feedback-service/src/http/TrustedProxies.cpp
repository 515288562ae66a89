/*
 * Keeps a list of networks and finds the client address behind trusted proxies. Configured
 * networks and request addresses pass through the same parser, so different spellings of one
 * address compare equal. add() stores each network as bytes with a prefix length, isTrusted()
 * compares leading bits against them, and clientAddress() calls it for the peer and then for
 * forwarded entries from right to left.
 */
#include "TrustedProxies.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace {

// An address in its canonical text and bytes; IPv4 mapped into IPv6 (a
// dual-stack socket's peer) counts as the IPv4 address it carries.
bool parseAddress(std::string text, boost::asio::ip::address *address)
{
    // "[2001:db8::1]" as some proxies write it.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // With an error code, bad text makes this return false instead of throwing.
    boost::system::error_code ec;
    boost::asio::ip::address parsed = boost::asio::ip::make_address(text, ec);
    if (ec)
        return false;
    if (parsed.is_v6() && parsed.to_v6().is_v4_mapped())
        parsed = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6());
    *address = parsed;
    return true;
}

// Text of blanks alone gives an empty string, which parseAddress() rejects.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

bool TrustedProxies::add(const QString &network, QString *error)
{
    // Without a slash this is -1, for which left() returns the whole text, and the prefix stays at
    // the full 32 or 128 bits.
    const int slash = network.indexOf(QLatin1Char('/'));
    boost::asio::ip::address address;
    if (!parseAddress(network.left(slash).toStdString(), &address)) {
        if (error)
            *error = QStringLiteral("%1 is not an IPv4 or IPv6 address with a prefix length").arg(network);
        return false;
    }
    Network entry;
    entry.v4 = address.is_v4();
    const int bits = entry.v4 ? 32 : 128;
    entry.prefix = bits;
    if (slash >= 0) {
        bool isNumber = false;
        entry.prefix = network.mid(slash + 1).toInt(&isNumber);
        if (!isNumber || entry.prefix < 0 || entry.prefix > bits) {
            if (error)
                *error = QStringLiteral("the prefix length of %1 must be a number from 0 to %2").arg(network).arg(bits);
            return false;
        }
    }
    // IPv4 fills the first 4 of the 16 bytes and leaves the rest zero.
    if (entry.v4) {
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), entry.bytes.begin());
    } else {
        entry.bytes = address.to_v6().to_bytes();
    }
    m_networks.push_back(entry);
    return true;
}

bool TrustedProxies::isTrusted(const std::string &text) const
{
    boost::asio::ip::address address;
    if (!parseAddress(text, &address))
        return false;
    std::array<unsigned char, 16> bytes {};
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
        bytes = address.to_v6().to_bytes();
    }
    return std::any_of(m_networks.begin(), m_networks.end(), [&](const Network &network) {
        // Without this, an IPv6 address whose first bytes happen to equal those of an IPv4 network
        // would match it.
        if (network.v4 != address.is_v4())
            return false;
        const int whole = network.prefix / 8;
        if (!std::equal(bytes.begin(), bytes.begin() + whole, network.bytes.begin()))
            return false;
        const int rest = network.prefix % 8;
        // Also keeps a /128 network from reading index 16, past the end of the array.
        if (rest == 0)
            return true;
        // A /12 compares one whole byte, then 4 bits with mask 0xf0: a second byte of 20 (0x14)
        // matches 16 (0x10), while 32 (0x20) does not.
        const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
        return (bytes[std::size_t(whole)] & mask) == (network.bytes[std::size_t(whole)] & mask);
    });
}

std::string TrustedProxies::clientAddress(const std::string &peer, const std::string &forwardedFor) const
{
    if (!isTrusted(peer))
        return peer;
    std::string client = peer;
    std::size_t end = forwardedFor.size();
    while (end > 0) {
        // `end` is one past the current entry, so the search starts inside it and finds the comma
        // to its left.
        const std::size_t comma = forwardedFor.rfind(',', end - 1);
        const std::size_t begin = comma == std::string::npos ? 0 : comma + 1;
        const std::string entry = trimmed(forwardedFor.substr(begin, end - begin));
        boost::asio::ip::address address;
        // Not an address: nothing a trusted proxy wrote, so the walk stops at
        // the last address that one did write.
        if (!parseAddress(entry, &address))
            return client;
        // Set before the trust check, so that the leftmost entry is the result when the whole list
        // is trusted.
        client = address.to_string();
        if (!isTrusted(client))
            return client;
        if (comma == std::string::npos)
            break;
        end = comma;
    }
    return client;
}
