#pragma once

// The probe host (tests/core/zr_probe.cpp), a host process of its own that
// links the shared library as a product does, installed into a folder below
// the test's application folder (or into that folder itself) and run there.
// The test target defines ZR_PROBE_PATH (and ZR_PROBE_LIBRARY on Windows).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace zr_test {

// Copies the probe (and on Windows the library beside it) into the folder and
// returns the probe's path.
inline QString installProbe(const QString &subfolder = QString())
{
    const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/')
        + (subfolder.isEmpty() ? QString() : subfolder + QLatin1Char('/'));
    QDir().mkpath(folder);
    const QString probe = folder + QFileInfo(QStringLiteral(ZR_PROBE_PATH)).fileName();
    if (!QFile::exists(probe)) {
        QFile::copy(QStringLiteral(ZR_PROBE_PATH), probe);
#ifdef ZR_PROBE_LIBRARY
        // A Windows host finds the DLL beside itself, as installed.
        QFile::copy(QStringLiteral(ZR_PROBE_LIBRARY), folder + QFileInfo(QStringLiteral(ZR_PROBE_LIBRARY)).fileName());
#endif
    }
    return probe;
}

inline void startProbe(QProcess &process, const QStringList &arguments, const QString &subfolder = QString())
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(installProbe(subfolder), arguments);
}

// What a probe started with startProbe printed, once it has ended.
inline QByteArray probeOutput(QProcess &process)
{
    // Servers answer from threads or processes of their own; this only has
    // to wait.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return QByteArray("probe failed");
    return process.readAllStandardOutput().replace("\r\n", "\n");
}

inline QByteArray runProbe(const QStringList &arguments, const QString &subfolder = QString())
{
    QProcess process;
    startProbe(process, arguments, subfolder);
    return probeOutput(process);
}

} // namespace zr_test
