#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QNetworkReply;
class QNetworkRequest;
class QSslError;

namespace zr_review {

// Certificate authorities a host trusts for the library's own requests, on
// top of the system's. Qt's default TLS configuration, which the host's own
// requests use, is never changed. Process-wide, on the GUI thread.

// Adds the certificates of the PEM text and returns how many it held; text
// without a certificate adds nothing.
int AddTrustedAuthorities(const QByteArray &pem);
// Forgets every authority added (for tests).
void ForgetTrustedAuthorities();
// Gives a request of the library the default configuration with the
// authorities added; a request is left as it is while there are none.
void ApplyTrustedAuthorities(QNetworkRequest &request);

// Keeps the TLS errors the reply reports, so that a failed handshake can
// say why; TlsFailureReason reads them back.
void RecordTlsErrors(QNetworkReply *reply);
// The reason of a failed handshake: the TLS errors' texts, each with the
// certificate it is about, or the reply's error text when it reported none.
// Empty when the reply did not fail in TLS.
QString TlsFailureReason(const QNetworkReply *reply);

} // namespace zr_review
