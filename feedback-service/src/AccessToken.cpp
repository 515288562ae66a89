/*
 * Hashes the configured token once with SHA-256 and each candidate as it is compared. An empty
 * token leaves the digest empty, and matches() then refuses every candidate, including an empty
 * one.
 */
#include "AccessToken.h"

#include <QCryptographicHash>

namespace {

QByteArray digest(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

} // namespace

AccessToken::AccessToken(const QByteArray &token)
{
    if (!token.isEmpty())
        m_digest = digest(token);
}

bool AccessToken::matches(const QByteArray &candidate) const
{
    if (!isSet() || candidate.isEmpty())
        return false;
    const QByteArray other = digest(candidate);
    unsigned char difference = 0;
    for (int i = 0; i < m_digest.size(); ++i)
        difference |= static_cast<unsigned char>(m_digest.at(i) ^ other.at(i));
    return difference == 0;
}
