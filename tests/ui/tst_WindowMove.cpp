// Dragging the frameless dialog by its title bar with a real window manager.
//
// The test starts its own X server (Xvfb) with openbox, which answers Qt's
// request for a system move, and runs its test functions in a child process
// on that display; real pointer events come from xdotool. Where any of these
// is missing the test is skipped and says why.

#include "TestMain.h"
#include "XSession.h"

#include "ui/CReviewWidgetTitle.h"
#include "ui/CStyleDialog.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QString xy(const QPoint &point)
{
    return QString::number(point.x()) + QLatin1Char(' ') + QString::number(point.y());
}

// During an interactive move the window manager moves its frame and tells the
// client only when the move ends; zr_test::serverPosition asks the server.
using zr_test::serverPosition;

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

    // Without an X server every case skips with the reason.
    QString unavailable;
    const int onX = zr_test::runOnXServer(argc, argv, QSize(1280, 1024), &unavailable);
    if (onX >= 0)
        return onX;
    QApplication app(argc, argv);
    tst_WindowMove tc;
    tc.skipReason = unavailable;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_WindowMove.moc"
