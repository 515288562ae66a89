#pragma once

// What the controller tests of the service client share: the log as seen
// since a mark, and the files the controller reads from the application
// folder.

#include "TestLog.h"
#include "TestMain.h"

#include "CommonData/InstallPaths.h"
#include "CommonData/ReviewConstants.h"
#include "CommonData/SubmitInfo.h"
#include "ZRReview.h"
#include "ZRReviewTestAccess.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

namespace zr_test {

// The log lines written after the moment the mark was made.
class LogMark {
public:
    LogMark()
        : m_start(logMessages().size())
    {
    }
    QStringList messages() const { return logMessages().mid(m_start); }

private:
    int m_start;
};

inline void writeProductInfo(const QByteArray &pidText)
{
    writeAppFile(QStringLiteral("productInfo.xml"),
        QByteArrayLiteral("<?xml version=\"1.0\"?>\n<productInfo><ZR_PID>") + pidText
            + QByteArrayLiteral("</ZR_PID></productInfo>\n"));
    ZRReviewTestAccess::forgetProductId();
}

inline void removeAppFile(const QString &relativePath)
{
    QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + relativePath);
}

// Writes the state file as the dialog and the show gate write it; a null
// value leaves the key out.
inline void writeReviewData(const QString &lastShow, const QVariant &alreadySubmit, const QString &version)
{
    QFile::remove(GetReviewDataPath());
    QSettings settings(GetReviewDataPath(), QSettings::IniFormat);
    if (!lastShow.isNull())
        settings.setValue(zr_review::state_file::kLastShowDateTime, lastShow);
    if (alreadySubmit.isValid())
        settings.setValue(zr_review::state_file::kAlreadySubmit, alreadySubmit);
    if (!version.isNull())
        settings.setValue(zr_review::state_file::kCurrentVersion, version);
    settings.sync();
}

// Points the library at a service for the life of the object.
class ServiceUrl {
public:
    explicit ServiceUrl(const QString &baseUrl) { qputenv("ZRREVIEW_SERVICE_URL", baseUrl.toUtf8()); }
    ~ServiceUrl() { qunsetenv("ZRREVIEW_SERVICE_URL"); }
    ServiceUrl(const ServiceUrl &) = delete;
    ServiceUrl &operator=(const ServiceUrl &) = delete;
};

// An address on 127.0.0.1 where nothing listens: a port the system just gave
// out and took back.
inline QString closedPortUrl()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return {};
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// One line per question, "type|required|question|[index:text,...]|enable_textbox|box_prompt",
// so that whole lists compare in one readable QCOMPARE.
inline QStringList describe(const QVector<QuestionInfo> &list)
{
    QStringList lines;
    for (const QuestionInfo &info : list) {
        QStringList options;
        for (const QuestionOption &option : info.options)
            options << QString::number(option.index) + QLatin1Char(':') + option.text;
        // Concatenated, not arg()-ed: the texts may hold "%1" themselves.
        lines << QStringList { QString::number(info.type), QString::number(info.required), info.question,
            QLatin1Char('[') + options.join(QLatin1Char(',')) + QLatin1Char(']'), QString::number(info.enable_textbox),
            info.box_prompt }
                     .join(QLatin1Char('|'));
    }
    return lines;
}

inline QString readLastShow()
{
    return QSettings(GetReviewDataPath(), QSettings::IniFormat)
        .value(zr_review::state_file::kLastShowDateTime)
        .toString();
}

} // namespace zr_test
