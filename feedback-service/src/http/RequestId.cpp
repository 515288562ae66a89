/*
 * Settles the id of a request: choose() takes the header value of a proxy only if isValid() passes
 * it, and otherwise falls back to make(). The threads share no state here, since make() keeps one
 * random generator for each.
 */
#include "RequestId.h"

#include "HttpMessage.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <cstring>
#include <random>

namespace RequestId {

bool isValid(const QByteArray &id)
{
    if (id.isEmpty() || id.size() > kMaxLength)
        return false;
    // strchr() also finds the NUL that ends its list, so a NUL byte has to be ruled out before the
    // call.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c != '\0' && std::strchr("-._~:+/=@", c) != nullptr);
    });
}

QByteArray make()
{
    // One generator per serving thread, seeded once: no lock per request,
    // and no two threads with the same sequence.
    thread_local std::mt19937_64 generator([] {
        std::random_device device;
        std::seed_seq seed { device(), device(), device(), device() };
        return std::mt19937_64(seed);
    }());
    const std::uint64_t high = generator();
    const std::uint64_t low = generator();
    QByteArray bytes(16, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[i] = char(high >> (8 * i));
        bytes[8 + i] = char(low >> (8 * i));
    }
    return bytes.toHex();
}

QByteArray choose(const HttpRequest &request, bool fromProxy)
{
    if (fromProxy) {
        QByteArray sent;
        int count = 0;
        // Each occurrence counts, valid or not, and the name matches in any case: two headers with
        // the same id still lead to a new one.
        for (const auto &header : request.headers) {
            if (boost::beast::iequals(header.first, "X-Request-Id")) {
                sent = QByteArray::fromStdString(header.second).trimmed();
                ++count;
            }
        }
        if (count == 1 && isValid(sent))
            return sent;
    }
    return make();
}

} // namespace RequestId
