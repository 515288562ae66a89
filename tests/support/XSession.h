#pragma once

// A private X server (Xvfb) with openbox for tests that need a real window
// system: the server picks a free display itself, so parallel runs never meet.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QWindow>

namespace zr_test {

class XSession {
public:
    XSession() = default;
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    ~XSession() { stop(); }

    // Empty on success, else why the session could not be had. Without the
    // window manager windows go exactly where their clients put them.
    QString start(const QSize &screen = QSize(1280, 1024), bool withWindowManager = true)
    {
        for (const char *tool : { "Xvfb", "openbox", "xdotool", "xprop" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is not installed (Debian packages xvfb, openbox, xdotool, x11-utils)")
                    .arg(QString::fromLatin1(tool));
        }
        const QString plugins = QLibraryInfo::location(QLibraryInfo::PluginsPath);
        if (QDir(plugins + QStringLiteral("/platforms")).entryList({ QStringLiteral("*qxcb*") }).isEmpty())
            return QStringLiteral("Qt's xcb platform plugin is not installed");

        // -displayfd 1: the server picks a free display and names it on stdout.
        const QString geometry = QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height());
        m_server.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                geometry, QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        QByteArray number;
        QDeadlineTimer deadline(15000);
        while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
            m_server.waitForReadyRead(200);
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n'))
            return QStringLiteral("Xvfb did not start");
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        if (!withWindowManager)
            return QString();
        m_windowManager.setProcessEnvironment(environment());
        m_windowManager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        if (!m_windowManager.waitForStarted(5000))
            return QStringLiteral("openbox did not start");

        // Ready once it has announced itself on the root window.
        QProcess probe;
        probe.setProcessEnvironment(environment());
        deadline = QDeadlineTimer(15000);
        while (!deadline.hasExpired()) {
            probe.start(
                QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
            probe.waitForFinished(5000);
            if (probe.readAllStandardOutput().contains("window id"))
                return QString();
            QThread::msleep(50);
        }
        return QStringLiteral("openbox did not take over the display");
    }

    // Starts a compositing manager on the running server; empty on success,
    // else why not. Clients learn of it through its selection, asynchronously.
    QString startCompositor()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
            return QStringLiteral("xcompmgr is not installed (Debian package xcompmgr)");
        m_compositor.setProcessEnvironment(environment());
        m_compositor.start(QStringLiteral("xcompmgr"), QStringList());
        if (!m_compositor.waitForStarted(5000))
            return QStringLiteral("xcompmgr did not start");
        return QString();
    }

    // A session bus of its own with the AT-SPI bus on it, announced on the
    // root window where Qt's bridge looks for it: clients started with
    // environment() then send their accessibility events as they would to a
    // screen reader. Empty on success, else why not.
    QString startAccessibilityBus()
    {
        const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (!QFileInfo::exists(launcher))
            return QStringLiteral("at-spi-bus-launcher is not installed (Debian package at-spi2-core)");
        for (const char *tool : { "dbus-daemon", "dbus-send" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is not installed (Debian package dbus)").arg(QString::fromLatin1(tool));
        }
        m_sessionBus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        QByteArray address;
        QDeadlineTimer deadline(15000);
        while (!address.contains('\n') && !deadline.hasExpired() && m_sessionBus.state() != QProcess::NotRunning) {
            m_sessionBus.waitForReadyRead(200);
            address += m_sessionBus.readAllStandardOutput();
        }
        if (!address.contains('\n'))
            return QStringLiteral("dbus-daemon did not start");
        m_sessionAddress = QString::fromLatin1(address.trimmed());

        m_accessibilityBus.setProcessEnvironment(environment());
        m_accessibilityBus.start(launcher, { QStringLiteral("--launch-immediately") });
        if (!m_accessibilityBus.waitForStarted(5000))
            return QStringLiteral("at-spi-bus-launcher did not start");
        QProcess probe;
        probe.setProcessEnvironment(environment());
        QString busAddress;
        deadline = QDeadlineTimer(15000);
        while (busAddress.isEmpty() && !deadline.hasExpired()) {
            probe.start(QStringLiteral("dbus-send"),
                { QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
                    QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                    QStringLiteral("org.a11y.Bus.GetAddress") });
            probe.waitForFinished(5000);
            busAddress = QString::fromLatin1(probe.readAllStandardOutput()).trimmed();
            if (busAddress.isEmpty())
                QThread::msleep(50);
        }
        if (busAddress.isEmpty())
            return QStringLiteral("the AT-SPI bus did not answer");
        probe.start(QStringLiteral("xprop"),
            { QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("AT_SPI_BUS"), QStringLiteral("8s"),
                QStringLiteral("-set"), QStringLiteral("AT_SPI_BUS"), busAddress });
        if (!probe.waitForFinished(5000) || probe.exitCode() != 0)
            return QStringLiteral("the AT-SPI bus could not be announced on the display");
        return QString();
    }

    void stop()
    {
        for (QProcess *process : { &m_accessibilityBus, &m_sessionBus, &m_compositor, &m_windowManager, &m_server }) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString display() const { return m_display; }

    // The system environment with DISPLAY naming this server.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
        result.insert(QStringLiteral("DISPLAY"), m_display);
        if (!m_sessionAddress.isEmpty()) {
            result.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
            result.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        }
        return result;
    }

private:
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_compositor;
    QProcess m_sessionBus;
    QProcess m_accessibilityBus;
    QString m_display;
    QString m_sessionAddress;
};

// Where the X server has the window (xdotool): the window manager may have
// moved it without the client knowing yet.
inline QPoint serverPosition(WId window)
{
    QProcess query;
    query.start(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QString::number(window) });
    query.waitForFinished(5000);
    const QString output = QString::fromLatin1(query.readAllStandardOutput());
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(output);
    return match.hasMatch() ? QPoint(match.captured(1).toInt(), match.captured(2).toInt()) : QPoint(-1, -1);
}

// Runs this test executable once more on a private X server with a screen of
// the given size and returns that run's exit code; returns -1 when this
// process is that run, or when no X server can be had (the caller then runs
// on the platform it was given and says so; with unavailable it learns why).
// With accessibility the run also has an AT-SPI bus, when one can be had.
inline int runOnXServer(
    int argc, char **argv, const QSize &screen, QString *unavailable = nullptr, bool accessibility = false)
{
    static const char marker[] = "ZR_TEST_X_DISPLAY";
    if (qEnvironmentVariableIsSet(marker))
        return -1;
    QCoreApplication app(argc, argv);
    XSession session;
    const QString reason = session.start(screen);
    if (!reason.isEmpty()) {
        qWarning("No X server (%s): running on the default platform", qPrintable(reason));
        if (unavailable)
            *unavailable = reason;
        return -1;
    }
    if (accessibility) {
        const QString noBus = session.startAccessibilityBus();
        if (!noBus.isEmpty())
            qWarning("No AT-SPI bus (%s): accessibility events are not checked", qPrintable(noBus));
    }
    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QString::fromLatin1(marker), session.display());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    if (!child.waitForStarted(10000) || !child.waitForFinished(240000))
        return 1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

} // namespace zr_test
