// Dragging the frameless dialog by its title bar with a real window manager.
//
// The test starts its own X server (Xvfb) with openbox, which answers Qt's
// request for a system move, and runs its test functions in a child process
// on that display; real pointer events come from xdotool. Where any of these
// is missing the test is skipped and says why.
//
// The Windows build runs under wine with real windows (-platform windows) on
// the X display that scripts/test-windows gives it. There the title bar hands
// the drag to Windows' own move loop, which holds the test's thread until the
// button is released, so the pointer comes from window-move-driver.sh, a Unix
// program wine starts, which asks the X server where the window is.

#include "TestMain.h"
#include "XSession.h"

#include "ui/CReviewWidgetTitle.h"
#include "ui/CStyleDialog.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Where Windows itself has the window; the move loop may not have told Qt yet.
QPoint windowsPosition(WId window)
{
    RECT rect {};
    if (!GetWindowRect(reinterpret_cast<HWND>(window), &rect))
        return QPoint(-1, -1);
    return QPoint(rect.left, rect.top);
}

// Wine maps the Unix root to Z:. The driver is a Unix program and names its
// files in Unix form.
QString unixPath(const QString &windowsPath)
{
    const QString path = QDir::fromNativeSeparators(windowsPath);
    if (!path.startsWith(QLatin1String("Z:/"), Qt::CaseInsensitive))
        return QString();
    return path.mid(2);
}

// What the driver reported: the gesture ran, the window manager did not
// take up the move, or it could not run (reason in failure).
enum class Drive { Done, Untaken, Failed };

// Presses button at start, moves around end and releases, from the Unix side
// (see the file's head). With expectMove, keeps going until the window
// manager has the window titled title at target.
Drive drivePointer(QString *failure, const QString &title, const QPoint &start, const QPoint &end, int button,
    bool expectMove, const QPoint &target)
{
    // Files the driver and this process both reach: below the build folder,
    // named through Z:.
    QTemporaryDir folder(QStringLiteral("Z:" ZR_TEST_BINARY_DIR "/move-XXXXXX"));
    const QString unixFolder = unixPath(folder.path());
    if (!folder.isValid() || unixFolder.isEmpty()) {
        *failure = QStringLiteral("no folder on Z: for the driver's files (%1)").arg(folder.path());
        return Drive::Failed;
    }

    // start.exe /unix runs a Unix program and does not wait for it; the
    // driver's done file says when it has released the button.
    const bool started = QProcess::startDetached(QStringLiteral("start.exe"),
        { QStringLiteral("/unix"), QStringLiteral("/bin/sh"), QStringLiteral(ZR_WINDOW_MOVE_DRIVER),
            QString::number(start.x()), QString::number(start.y()), QString::number(end.x()), QString::number(end.y()),
            QString::number(button), expectMove ? QStringLiteral("move") : QStringLiteral("still"), unixFolder, title,
            QString::number(target.x()), QString::number(target.y()) });
    if (!started) {
        *failure = QStringLiteral("wine's start.exe did not run");
        return Drive::Failed;
    }
    const QString done = folder.filePath(QStringLiteral("done"));
    const QString untaken = folder.filePath(QStringLiteral("untaken"));
    const QString failed = folder.filePath(QStringLiteral("failed"));
    // The press runs Windows' move loop inside this wait, and the wait goes
    // on once the driver has released the button.
    QDeadlineTimer deadline(15000);
    while (!QFile::exists(done) && !QFile::exists(untaken) && !QFile::exists(failed) && !deadline.hasExpired())
        QTest::qWait(20);
    if (QFile::exists(done))
        return Drive::Done;
    if (QFile::exists(untaken))
        return Drive::Untaken;
    QFile reason(failed);
    *failure = reason.open(QIODevice::ReadOnly) ? QString::fromUtf8(reason.readAll()).trimmed()
                                                : QStringLiteral("the pointer driver did not finish within 15 s");
    return Drive::Failed;
}
#endif

#ifndef _WIN32
bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}
#endif

QString xy(const QPoint &point)
{
    return QString::number(point.x()) + QLatin1Char(' ') + QString::number(point.y());
}

// During an interactive move the window manager moves its frame and tells the
// client only when the move ends; zr_test::serverPosition asks the server.
#ifndef _WIN32
using zr_test::serverPosition;
#endif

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
#ifdef _WIN32
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
#else
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
#endif
    }

#ifndef _WIN32
    void cleanup()
    {
        xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
        xdotool({ QStringLiteral("mouseup"), QStringLiteral("3") });
    }
#endif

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
        // The name the pointer driver finds the window by under wine.
        dialog.setWindowTitle(QStringLiteral("tst_WindowMove %1").arg(QCoreApplication::applicationPid()));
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
        const QPoint moved = QPoint(100, 100) + offset;
#ifdef _WIN32
        // A gesture the window manager did not take up is pressed again, a
        // few times at most: what is tested is that a drag that reaches
        // Windows' move loop moves the dialog.
        QString failure;
        Drive drive = Drive::Untaken;
        int attempts = 0;
        while (drive == Drive::Untaken && attempts < 3) {
            ++attempts;
            drive = drivePointer(&failure, dialog.windowTitle(), start, end, button, moves, moved);
        }
        QVERIFY2(drive != Drive::Failed, qPrintable(failure));
        QVERIFY2(drive == Drive::Done, "the window manager took up none of three moves");
        QCOMPARE(recorder.presses, attempts);
        if (moves) {
            QTRY_COMPARE(windowsPosition(dialog.winId()), moved);
            QTRY_COMPARE(dialog.pos(), moved);
        } else {
            QCOMPARE(windowsPosition(dialog.winId()), QPoint(100, 100));
            QCOMPARE(dialog.pos(), QPoint(100, 100));
            QTRY_COMPARE(xy(recorder.lastMoveGlobal), xy(end));
        }
#else
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(start.x()), QString::number(start.y()) }));
        QVERIFY(xdotool({ QStringLiteral("mousedown"), QString::number(button) }));
        QTRY_COMPARE(recorder.presses, 1);

        // Keep the pointer moving around the end point until either the window
        // manager has moved the window there, or the motion reached the widget
        // itself (it was not handed to the window manager).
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
#endif
        // Released away from the close button: no click, the dialog stays.
        QVERIFY(dialog.isVisible());
    }
};

int main(int argc, char **argv)
{
    const int relocated = zr_test::runRelocated(argc, argv);
    if (relocated >= 0)
        return relocated;

    QString unavailable;
#ifdef _WIN32
    // Real windows, never the offscreen platform the other suites draw on.
    qputenv("QT_QPA_PLATFORM", "windows");
    if (!underWine())
        unavailable = QStringLiteral("the pointer is driven through wine; on Windows itself drag by hand");
    else if (qEnvironmentVariableIsEmpty("DISPLAY"))
        unavailable = QStringLiteral("no X display for wine (scripts/test-windows runs this suite on one)");
#else
    // Without an X server every case skips with the reason.
    const int onX = zr_test::runOnXServer(argc, argv, QSize(1280, 1024), &unavailable);
    if (onX >= 0)
        return onX;
#endif
    QApplication app(argc, argv);
    tst_WindowMove tc;
    tc.skipReason = unavailable;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_WindowMove.moc"
