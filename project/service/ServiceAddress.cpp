#include "ServiceAddress.h"

#include <QByteArray>
#include <QtGlobal>

#ifndef ZRREVIEW_DEFAULT_SERVICE_URL
#define ZRREVIEW_DEFAULT_SERVICE_URL "https://feedback.invalid"
#endif

QString GetServiceBaseUrl()
{
    QString fromEnvironment = qEnvironmentVariable("ZRREVIEW_SERVICE_URL");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral(ZRREVIEW_DEFAULT_SERVICE_URL);
}
