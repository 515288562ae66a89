#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The service as a child that ends with this host: on Linux the kernel
// sends it SIGTERM once the host is gone, even killed.
class PreviewProcess : public QProcess {
protected:
    void setupChildProcess() override;

private:
    const qint64 m_parent = QCoreApplication::applicationPid();
};

// A private feedback service for one run: serves one questionnaire file to
// this host, so a product team sees a questionnaire before publishing it.
// The service gets a temporary questionnaire folder and database, a free
// loopback port, and is stopped with this object.
class PreviewService {
public:
    PreviewService();
    ~PreviewService();
    PreviewService(const PreviewService &) = delete;
    PreviewService &operator=(const PreviewService &) = delete;

    // Checks the file, lays it out for product pid under the language (and
    // under English, which the service falls back to), starts program and
    // waits for it to listen. False with a reason on failure.
    bool start(
        const QString &program, const QString &questionnaireFile, int pid, const QString &language, QString *error);
    void stop();
    // Base address, e.g. http://127.0.0.1:40211.
    QString url() const { return m_url; }

    // The service executable: explicit, else beside this program, else PATH.
    static QString findProgram(const QString &explicitPath);

private:
    QTemporaryDir m_folder;
    PreviewProcess m_process;
    QString m_url;
};
