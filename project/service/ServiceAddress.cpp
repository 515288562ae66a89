/*
 * Picks the service address anew at each call: a value from the environment has to pass
 * isAcceptableAddress, while the built-in one is returned as it stands and also serves as the
 * fallback for a refused value, so the caller gets no error to handle.
 */
#include "ServiceAddress.h"

#include "CommonData/CLogger.h"
#include "CommonData/LogExcerpt.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUrl>
#include <QtGlobal>

#ifndef ZRREVIEW_DEFAULT_SERVICE_URL
#define ZRREVIEW_DEFAULT_SERVICE_URL "https://feedback.invalid"
#endif

namespace {

// The e-mail, the device and the answers travel to this address, so it must
// be encrypted, or never leave the machine.
bool isAcceptableAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    // No name is looked up: a host that is not an IP literal makes a null QHostAddress, which is
    // not loopback, so localhost is the one name that passes over http.
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

} // namespace

QString GetServiceBaseUrl()
{
    QString fromEnvironment = qEnvironmentVariable("ZRREVIEW_SERVICE_URL");
    if (fromEnvironment.isEmpty())
        return QStringLiteral(ZRREVIEW_DEFAULT_SERVICE_URL);
    if (isAcceptableAddress(fromEnvironment))
        return fromEnvironment;
    CLogger::PrintLogInfo(
        QStringLiteral("ZRReview service address refused, not https nor http to a loopback address: %1")
            .arg(LogExcerpt(fromEnvironment)));
    return QStringLiteral(ZRREVIEW_DEFAULT_SERVICE_URL);
}
