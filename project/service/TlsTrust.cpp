#include "TlsTrust.h"

#include "CommonData/LogExcerpt.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QVariant>

namespace zr_review {

namespace {

// The reply's property that holds the texts of the TLS errors it reported.
const char kTlsErrorsProperty[] = "zrreviewTlsErrors";

QList<QSslCertificate> &addedAuthorities()
{
    static QList<QSslCertificate> authorities;
    return authorities;
}

QString certificateName(const QSslCertificate &certificate)
{
    const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? certificate.subjectDisplayName() : names.join(QStringLiteral(", "));
}

QString describe(const QSslError &error)
{
    const QSslCertificate certificate = error.certificate();
    if (certificate.isNull())
        return error.errorString();
    const QStringList issuer = certificate.issuerInfo(QSslCertificate::CommonName);
    return QStringLiteral("%1 (certificate \"%2\", issued by \"%3\")")
        .arg(error.errorString(), certificateName(certificate), issuer.join(QStringLiteral(", ")));
}

} // namespace

int AddTrustedAuthorities(const QByteArray &pem)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    addedAuthorities() << certificates;
    return certificates.size();
}

void ForgetTrustedAuthorities()
{
    addedAuthorities().clear();
}

void ApplyTrustedAuthorities(QNetworkRequest &request)
{
    const QList<QSslCertificate> &added = addedAuthorities();
    if (added.isEmpty())
        return;
    // Naming the authorities ends Qt's loading of the system's roots on
    // demand, so they are named too; read once, they are kept.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    QSslConfiguration configuration = request.sslConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() + system + added);
    request.setSslConfiguration(configuration);
}

void RecordTlsErrors(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError> &errors) {
        QStringList texts = reply->property(kTlsErrorsProperty).toStringList();
        for (const QSslError &error : errors)
            texts << describe(error);
        reply->setProperty(kTlsErrorsProperty, texts);
    });
}

QString TlsFailureReason(const QNetworkReply *reply)
{
    const QStringList texts = reply->property(kTlsErrorsProperty).toStringList();
    if (texts.isEmpty() && reply->error() != QNetworkReply::SslHandshakeFailedError)
        return {};
    // Certificates come from the peer: their names are bounded like any
    // other outside text.
    return LogExcerpt(texts.isEmpty() ? reply->errorString() : texts.join(QStringLiteral("; ")));
}

} // namespace zr_review
