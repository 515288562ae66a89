/*
 * Runs a feedback service as a child process for one questionnaire. start() checks the file,
 * copies it into a temporary folder, launches the program and takes the base address from the
 * first line it prints, which url() then returns. Once the child runs, a failing start() ends it
 * through stop(), as the destructor does. Failures come back as false with a reason written to
 * *error, so the callers must pass a valid pointer.
 */
#include "PreviewService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int startLimitMs = 10000;
const char serviceName[] = "zrfeedback-service";

// Syntax is checked first, so that the message can give the offset. A document whose top level is
// an array turns into an empty object here and is reported as having no "data" array.
bool checkQuestionnaire(const QByteArray &content, const QString &path, QString *error)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1 is not valid JSON: %2 at offset %3")
                     .arg(path, parseError.errorString())
                     .arg(parseError.offset);
        return false;
    }
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!data.isArray()) {
        *error = QStringLiteral("%1 has no \"data\" array of questions").arg(path);
        return false;
    }
    if (data.toArray().isEmpty()) {
        *error = QStringLiteral("%1 holds no question; the library shows no dialog for it").arg(path);
        return false;
    }
    return true;
}

} // namespace

// Runs in the child between fork and the loading of the program, hence _exit, which skips the
// host's exit handlers. m_parent was read in the host, so a different getppid() means that the
// child has already been adopted.
void PreviewProcess::setupChildProcess()
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The host may have died before the signal was asked for.
    if (::getppid() != pid_t(m_parent))
        ::_exit(127);
#endif
}

PreviewService::PreviewService()
{
    // Its request log goes where ours goes; the address comes on stdout.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

PreviewService::~PreviewService()
{
    // Members are destroyed after this body, so the child is ended before m_folder removes the
    // database it works on.
    stop();
}

QString PreviewService::findProgram(const QString &explicitPath)
{
    // An explicit path is returned unchecked; a wrong one shows up when start() fails to launch
    // it.
    if (!explicitPath.isEmpty())
        return explicitPath;
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(serviceName);
    if (QFileInfo(beside).isExecutable())
        return beside;
    // Empty when nothing is found, which start() reports as its first check.
    return QStandardPaths::findExecutable(QLatin1String(serviceName));
}

bool PreviewService::start(
    const QString &program, const QString &questionnaireFile, int pid, const QString &language, QString *error)
{
    if (program.isEmpty()) {
        *error = QStringLiteral("%1 not found beside this program or in PATH; give it with --service-program")
                     .arg(QLatin1String(serviceName));
        return false;
    }
    if (!m_folder.isValid()) {
        *error = QStringLiteral("cannot create a temporary folder: %1").arg(m_folder.errorString());
        return false;
    }
    QFile source(questionnaireFile);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(questionnaireFile, source.errorString());
        return false;
    }
    const QByteArray content = source.readAll();
    if (!checkQuestionnaire(content, questionnaireFile, error))
        return false;

    // For pid 1234 and German this gives questionnaires/1234/German.json and English.json. With
    // English as the language the same file is written twice, and Truncate leaves one copy of the
    // content.
    const QString productFolder = m_folder.filePath(QStringLiteral("questionnaires/%1").arg(pid));
    QDir().mkpath(productFolder);
    for (const QString &name : { language, QStringLiteral("English") }) {
        QFile copy(productFolder + QLatin1Char('/') + name + QStringLiteral(".json"));
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(content) != content.size()) {
            *error = QStringLiteral("cannot write %1: %2").arg(copy.fileName(), copy.errorString());
            return false;
        }
    }

    // Port 0 lets the system pick a free port, which is why the address has to be read back from
    // the output.
    m_process.start(program,
        { QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--db"), m_folder.filePath(QStringLiteral("preview.db")), QStringLiteral("--questionnaires"),
            m_folder.filePath(QStringLiteral("questionnaires")) });
    if (!m_process.waitForStarted(startLimitMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
        return false;
    }

    // The service prints one line once it listens: "listening on <url>".
    const QDeadlineTimer deadline(startLimitMs);
    // A read may bring only part of a line, so the loop waits until a whole one is buffered. All
    // waits share one deadline, and qMax keeps the last at 1 ms or more.
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()
            || !m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
            // The state has to be read before stop(), after which both failures would look alike.
            if (m_process.state() == QProcess::Running)
                *error = QStringLiteral("%1 did not report its address in time").arg(program);
            else
                *error = QStringLiteral("%1 stopped before listening (see its message above)").arg(program);
            stop();
            return false;
        }
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    const QString prefix = QStringLiteral("listening on ");
    if (!line.startsWith(prefix)) {
        *error = QStringLiteral("unexpected first line from %1: %2").arg(program, line);
        stop();
        return false;
    }
    m_url = line.mid(prefix.size());
    return true;
}

void PreviewService::stop()
{
    // Makes a repeated call, or one before any launch, do nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks first, so that the service can close its database, and kills after five seconds. The
    // call blocks meanwhile.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
