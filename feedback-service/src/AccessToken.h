#pragma once

#include <QByteArray>

// The secret that opens the results view. Only its digest is kept, and a
// candidate is compared digest to digest in constant time, so neither the
// content nor the length of the token leaks through response times.
class AccessToken {
public:
    AccessToken() = default;
    explicit AccessToken(const QByteArray &token);

    // No token given at start: the results view is off.
    bool isSet() const { return !m_digest.isEmpty(); }

    bool matches(const QByteArray &candidate) const;

private:
    QByteArray m_digest;
};
