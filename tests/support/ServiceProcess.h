#pragma once

// The reference feedback service run by a test as a child process, and the
// questionnaire folder it serves from.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace zr_test {

// The service dies with the test process, however that ends: a killed test
// leaves no server behind.
class ServiceProcess : public QProcess {
public:
    ~ServiceProcess() override
    {
        if (state() == QProcess::NotRunning)
            return;
        terminate();
        if (!waitForFinished(10000)) {
            kill();
            waitForFinished(10000);
        }
    }

    // The base URL from the service's "listening on" line once it is
    // written; empty, with the reason, when no such line comes.
    QString waitForUrl(QString *error)
    {
        while (!canReadLine()) {
            if (!waitForReadyRead(10000)) {
                *error = QStringLiteral("the service wrote no address line");
                return {};
            }
        }
        const QString line = QString::fromUtf8(readLine()).trimmed();
        if (!line.startsWith(QLatin1String("listening on "))) {
            *error = line;
            return {};
        }
        return line.mid(13);
    }

protected:
#ifdef Q_OS_LINUX
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
#endif
};

// Writes one product's questionnaire in one language into a questionnaire
// folder as the service reads it (<folder>/<pid>/<language>.json).
inline bool writeQuestionnaire(const QString &folder, int pid, const QString &language, const QByteArray &document)
{
    const QString product = folder + QLatin1Char('/') + QString::number(pid);
    if (!QDir().mkpath(product))
        return false;
    QFile file(product + QLatin1Char('/') + language + QStringLiteral(".json"));
    return file.open(QIODevice::WriteOnly) && file.write(document) == document.size();
}

} // namespace zr_test
