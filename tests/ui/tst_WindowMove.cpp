// Dragging the frameless dialog by its title bar with a real window manager.
//
// The test starts its own X server (Xvfb) with openbox, which answers Qt's
// request for a system move, and runs its test functions in a child process
// on that display; real pointer events come from xdotool. Where any of these
// is missing the test is skipped and says why.

#include "TestMain.h"

#include "ui/CReviewWidgetTitle.h"
#include "ui/CStyleDialog.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>

namespace {

const char kDisplayVariable[] = "ZR_TEST_X_DISPLAY";

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QString xy(const QPoint &point)
{
    return QString::number(point.x()) + QLatin1Char(' ') + QString::number(point.y());
}

// Where the X server has the window. During an interactive move the window
// manager moves its frame and tells the client only when the move ends.
QPoint serverPosition(WId window)
{
    QProcess query;
    query.start(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QString::number(window) });
    query.waitForFinished(5000);
    const QString output = QString::fromLatin1(query.readAllStandardOutput());
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(output);
    return match.hasMatch() ? QPoint(match.captured(1).toInt(), match.captured(2).toInt()) : QPoint(-1, -1);
}

// Records the mouse events one widget receives.
class MouseRecorder : public QObject {
public:
    int presses = 0;
    QPoint lastMoveGlobal;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        else if (event->type() == QEvent::MouseMove)
            lastMoveGlobal = static_cast<QMouseEvent *>(event)->globalPos();
        return false;
    }
};

// Xvfb and openbox for the length of the run.
class XSession {
public:
    ~XSession()
    {
        for (QProcess *process : { &m_windowManager, &m_server }) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Empty on success, else why the session could not be had.
    QString start()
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
        m_server.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        QByteArray number;
        QDeadlineTimer deadline(15000);
        while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
            m_server.waitForReadyRead(200);
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n'))
            return QStringLiteral("Xvfb did not start");
        m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        if (!m_windowManager.waitForStarted(5000))
            return QStringLiteral("openbox did not start");

        // Ready once it has announced itself on the root window.
        QProcess probe;
        probe.setProcessEnvironment(environment);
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

    QString display() const { return m_display; }

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
};

} // namespace

class tst_WindowMove : public QObject {
    Q_OBJECT

public:
    QString skipReason;

private Q_SLOTS:
    void initTestCase()
    {
        if (!skipReason.isEmpty())
            QSKIP(qPrintable(skipReason));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void cleanup()
    {
        xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
        xdotool({ QStringLiteral("mouseup"), QStringLiteral("3") });
    }

    void drag_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("dragEnabled");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("moves");

        QTest::addRow("title bar, left button") << QStringLiteral("bar") << true << 1 << true;
        QTest::addRow("title label, left button") << QStringLiteral("label_title") << true << 1 << true;
        QTest::addRow("title bar, right button") << QStringLiteral("bar") << true << 3 << true;
        QTest::addRow("dragging off") << QStringLiteral("bar") << false << 1 << false;
        QTest::addRow("close button") << QStringLiteral("btn_close") << true << 1 << false;
    }

    void drag()
    {
        QFETCH(QString, target);
        QFETCH(bool, dragEnabled);
        QFETCH(int, button);
        QFETCH(bool, moves);

        CStyleDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *title = new CReviewWidgetTitle(&dialog);
        title->setFixedHeight(28);
        title->SetTitle(QStringLiteral("Feedback"));
        title->SetDragEnabled(&dialog, dragEnabled);
        layout->addWidget(title);
        layout->addStretch(1);
        dialog.setGeometry(100, 100, 400, 200);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_COMPARE(dialog.pos(), QPoint(100, 100));

        QWidget *pressed = target == QLatin1String("bar") ? title : title->findChild<QWidget *>(target);
        QVERIFY(pressed);
        const QPoint local = target == QLatin1String("bar") ? QPoint(200, 14) : QPoint(4, 4);
        const QPoint start = pressed->mapToGlobal(local);
        const QPoint offset(150, 80);
        const QPoint end = start + offset;

        MouseRecorder recorder;
        pressed->installEventFilter(&recorder);
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y()) }));
        QVERIFY(xdotool({ QStringLiteral("mousedown"), QString::number(button) }));
        QTRY_COMPARE(recorder.presses, 1);

        // Keep the pointer moving around the end point until either the window
        // manager has moved the window there, or the motion reached the widget
        // itself (it was not handed to the window manager).
        const QPoint moved = QPoint(100, 100) + offset;
        const auto jiggle = [&] {
            xdotool({ QStringLiteral("mousemove"), QString::number(end.x() + 1), QString::number(end.y()),
                QStringLiteral("mousemove"), QString::number(end.x()), QString::number(end.y()) });
            return moves ? serverPosition(dialog.winId()) == moved : recorder.lastMoveGlobal == end;
        };
        QTRY_VERIFY_WITH_TIMEOUT(jiggle(), 3000);
        QVERIFY(xdotool({ QStringLiteral("mouseup"), QString::number(button) }));
        // Qt names button 1 in its move request whatever button was pressed,
        // so the window manager ends a move started by another button only
        // at the next release of button 1.
        if (moves && button != 1)
            QVERIFY(xdotool({ QStringLiteral("click"), QStringLiteral("1") }));

        if (moves) {
            QTRY_COMPARE(dialog.pos(), moved);
        } else {
            QCOMPARE(serverPosition(dialog.winId()), QPoint(100, 100));
            QCOMPARE(dialog.pos(), QPoint(100, 100));
            QVERIFY2(xy(recorder.lastMoveGlobal) == xy(end), qPrintable(xy(recorder.lastMoveGlobal)));
        }
        // Released away from the close button: no click, the dialog stays.
        QVERIFY(dialog.isVisible());
    }
};

int main(int argc, char **argv)
{
    const int relocated = zr_test::runRelocated(argc, argv);
    if (relocated >= 0)
        return relocated;

    if (qEnvironmentVariableIsSet(kDisplayVariable)) {
        QApplication app(argc, argv);
        tst_WindowMove tc;
        return QTest::qExec(&tc, argc, argv);
    }

    QCoreApplication app(argc, argv);
    XSession session;
    const QString reason = session.start();
    if (!reason.isEmpty()) {
        tst_WindowMove tc;
        tc.skipReason = reason;
        return QTest::qExec(&tc, argc, argv);
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), session.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QString::fromLatin1(kDisplayVariable), session.display());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    if (!child.waitForStarted(10000) || !child.waitForFinished(240000))
        return 1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

#include "tst_WindowMove.moc"
