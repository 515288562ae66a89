// Where the review dialog lands on real screens: a private X server of the
// row's size with a window manager, a host window placed as the row says, and
// a child process that shows the dialog there and reports what it measured.
// Where Xvfb, openbox or xdotool are missing the test is skipped.

#include "DialogFixture.h"
#include "TestMain.h"
#include "XSession.h"

#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#ifdef ZR_TEST_HAVE_X11EXTRAS
#include <QX11Info>
#endif

#include <cstdio>

namespace {

const char kProbeArgument[] = "--probe";
const char kBandArgument[] = "--band";

QString rectText(const QRect &rect)
{
    return QStringLiteral("%1 %2 %3 %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

using zr_test::serverPosition;

// The child: shows the dialog over a host window (or without one) and prints
// one line of rectangles in logical pixels. Arguments: the host's x y w h
// (w 0: no host, and x y where the dialog is first put) and the number of
// questions.
int probe(const QStringList &arguments)
{
    zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
    const QRect hostGeometry(
        arguments.at(0).toInt(), arguments.at(1).toInt(), arguments.at(2).toInt(), arguments.at(3).toInt());
    const int questions = arguments.at(4).toInt();

    QWidget host;
    QWidget *parent = nullptr;
    if (hostGeometry.width() > 0) {
        host.move(hostGeometry.topLeft());
        host.resize(hostGeometry.size());
        host.show();
        if (!QTest::qWaitForWindowExposed(&host))
            return 2;
        parent = &host;
    }
    CReviewDialog dialog(zr_test::questionnaire(QString(questions, QLatin1Char('t'))), true, parent);
    // Without a host, a position stands for the window system's own
    // placement, made before the height fit (as Windows places a new window).
    if (!parent && !hostGeometry.topLeft().isNull())
        dialog.move(hostGeometry.topLeft());
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return 3;
    if (!QTest::qWaitFor([&dialog] { return dialog.minimumHeight() == dialog.maximumHeight(); }, 5000))
        return 4;
    const qreal ratio = dialog.devicePixelRatioF();
    // The server speaks device pixels; Qt's geometry is logical. Over a host
    // the dialog moves itself, so the server must come to agree with Qt;
    // without one the window manager placed it before mapping it, and Qt need
    // not have learnt where.
    QPoint origin;
    if (parent) {
        if (!QTest::qWaitFor(
                [&] { return serverPosition(dialog.winId()) == (QPointF(dialog.pos()) * ratio).toPoint(); }, 5000)) {
            const QPoint server = serverPosition(dialog.winId());
            qWarning("The server has the dialog at %d,%d, Qt at %d,%d", server.x(), server.y(), dialog.x(), dialog.y());
            return 5;
        }
        origin = dialog.pos();
    } else {
        origin = (QPointF(serverPosition(dialog.winId())) / ratio).toPoint();
    }
    const auto globalRect = [&dialog, origin](const QWidget *widget) {
        return QRect(origin + widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
    };

    QScreen *screen = parent ? QGuiApplication::screenAt(parent->geometry().center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    auto *title = dialog.findChild<QWidget *>(QStringLiteral("frame_titleBar"));
    auto *close = dialog.findChild<QWidget *>(QStringLiteral("btn_close"));
    auto *submit = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_submit"));
    const QString line
        = QStringLiteral("available %1 host %2 dialog %3 title %4 close %5 submit %6\n")
              .arg(rectText(screen->availableGeometry()), rectText(parent ? QRect(host.pos(), host.size()) : QRect()),
                  rectText(QRect(origin, dialog.size())), rectText(globalRect(title)), rectText(globalRect(close)),
                  rectText(globalRect(submit)));
    std::fputs(qPrintable(line), stdout);
    std::fflush(stdout);
    return 0;
}

// The child for the shadow band: shows the dialog over a light host window and
// prints whether it drew the band, its margins, and the grey the screen shows
// on the dialog's left edge beside Submit. Arguments: whether a compositing
// manager runs, and where to save a screenshot (may be empty).
int bandProbe(const QStringList &arguments)
{
    zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
    const bool compositing = arguments.at(0) == QLatin1String("1");
#ifdef ZR_TEST_HAVE_X11EXTRAS
    if (!QTest::qWaitFor([compositing] { return QX11Info::isCompositingManagerRunning() == compositing; }, 10000))
        return 6;
#else
    // Built without X11 support, there is no X server to ask.
    Q_UNUSED(compositing)
    return 6;
#endif

    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    host.setPalette(palette);
    host.move(0, 0);
    host.resize(1200, 900);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host))
        return 2;
    CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("ct")), true, &host);
    dialog.setRadius(8);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return 3;
    if (!QTest::qWaitFor([&] { return serverPosition(dialog.winId()) == dialog.pos(); }, 5000))
        return 5;
    // The compositor paints the screen after the clients; wait until the
    // panel's white beside Submit shows before reading the edge on that line.
    QScreen *screen = QGuiApplication::primaryScreen();
    const int line = dialog.y() + dialog.height() - dialog.contentsMargins().bottom() - 12;
    const QPoint inside(dialog.x() + dialog.width() / 4, line);
    const bool painted = QTest::qWaitFor(
        [&] {
            return screen->grabWindow(0, inside.x(), inside.y(), 1, 1).toImage().pixel(0, 0) == qRgb(255, 255, 255);
        },
        5000);
    if (!arguments.value(1).isEmpty())
        screen->grabWindow(0).save(arguments.at(1));
    if (!painted)
        return 7;
    const QImage edge = screen->grabWindow(0, dialog.x(), line, 1, 1).toImage();
    const QMargins margins = dialog.contentsMargins();
    std::fprintf(stdout, "band %d margins %d %d %d %d edge %d\n", dialog.HasShadowBand() ? 1 : 0, margins.left(),
        margins.top(), margins.right(), margins.bottom(), qGray(edge.pixel(0, 0)));
    std::fflush(stdout);
    return 0;
}

// Rectangles by name from the child's line.
QHash<QString, QRect> parseProbe(const QString &line)
{
    QHash<QString, QRect> rects;
    const QRegularExpression pattern(QStringLiteral("(\\w+) (-?\\d+) (-?\\d+) (-?\\d+) (-?\\d+)"));
    auto it = pattern.globalMatch(line);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        rects.insert(match.captured(1),
            QRect(match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt(),
                match.captured(5).toInt()));
    }
    return rects;
}

} // namespace

class tst_DialogPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reachable_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QRect>("host");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("centred");
        QTest::addColumn<bool>("windowManager");

        const QSize laptop(1366, 768);
        QTest::addRow("fits, centred on the host")
            << QSize(1600, 1200) << QString() << QRect(100, 50, 1200, 900) << 3 << true << true;
        QTest::addRow("host shorter than the dialog")
            << laptop << QString() << QRect(0, 0, 1100, 500) << 12 << false << true;
        QTest::addRow("host low and right") << laptop << QString() << QRect(700, 500, 1000, 700) << 3 << false << true;
        QTest::addRow("host above and left")
            << laptop << QString() << QRect(-600, -400, 1000, 700) << 3 << false << true;
        QTest::addRow("no host, long questionnaire")
            << QSize(1280, 1024) << QString() << QRect() << 12 << false << true;
        // As Windows places a new window, before the height fit; no window
        // manager moves it afterwards.
        QTest::addRow("no host, placed low before the fit")
            << QSize(1280, 1024) << QString() << QRect(100, 600, 0, 0) << 12 << false << false;
        QTest::addRow("150 %% scaling") << laptop << QStringLiteral("1.5") << QRect(0, 0, 800, 400) << 3 << false
                                        << true;
    }

    void reachable()
    {
        QFETCH(QSize, screen);
        QFETCH(QString, scale);
        QFETCH(QRect, host);
        QFETCH(int, questions);
        QFETCH(bool, centred);
        QFETCH(bool, windowManager);

        zr_test::XSession session;
        const QString reason = session.start(screen, windowManager);
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));

        QProcessEnvironment environment = session.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
        if (!scale.isEmpty())
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(kProbeArgument), QString::number(host.x()), QString::number(host.y()),
                QString::number(host.width()), QString::number(host.height()), QString::number(questions) });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QString line = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
        const QHash<QString, QRect> rects = parseProbe(line);
        QVERIFY2(rects.size() == 6, qPrintable(line));

        const QRect available = rects.value(QStringLiteral("available"));
        for (const char *name : { "title", "close", "submit" }) {
            const QRect rect = rects.value(QString::fromLatin1(name));
            QVERIFY2(available.contains(rect),
                qPrintable(QStringLiteral("%1 at %2 lies outside %3")
                               .arg(QString::fromLatin1(name), rectText(rect), rectText(available))));
        }
        const QRect dialog = rects.value(QStringLiteral("dialog"));
        if (centred) {
            const QRect parent = rects.value(QStringLiteral("host"));
            QCOMPARE(dialog.topLeft(),
                QPoint(parent.x() + (parent.width() - dialog.width()) / 2,
                    parent.y() + (parent.height() - dialog.height()) / 2));
        }
        QVERIFY2(dialog.width() <= available.width(), qPrintable(line));
    }

    // Where the window system cannot show translucency the band would be
    // black; there the panel fills the window instead.
    void band_data();
    void band();
};

void tst_DialogPlacement::band_data()
{
    QTest::addColumn<bool>("compositing");
    QTest::addRow("without a compositing manager") << false;
    QTest::addRow("with a compositing manager") << true;
}

void tst_DialogPlacement::band()
{
    QFETCH(bool, compositing);

    zr_test::XSession session;
    QString reason = session.start(QSize(1280, 1024));
    if (reason.isEmpty() && compositing)
        reason = session.startCompositor();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));

    QProcessEnvironment environment = session.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // ZR_TEST_SCREENSHOTS names a folder for a look by eye.
    const QString folder = qEnvironmentVariable("ZR_TEST_SCREENSHOTS");
    const QString shot = folder.isEmpty() ? QString()
                                          : folder
            + QStringLiteral("/band-%1.png").arg(compositing ? QStringLiteral("compositor") : QStringLiteral("plain"));
    child.start(QCoreApplication::applicationFilePath(),
        { QString::fromLatin1(kBandArgument), compositing ? QStringLiteral("1") : QStringLiteral("0"), shot });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QString line = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("band (\\d) margins (\\d+) (\\d+) (\\d+) (\\d+) edge (\\d+)")).match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    const int margin = compositing ? 5 : 0;
    QCOMPARE(match.captured(1).toInt() == 1, compositing);
    for (int i = 2; i <= 5; ++i)
        QCOMPARE(match.captured(i).toInt(), margin);
    // Without a compositor the edge is the white panel; with one it is the
    // faint shadow over the light host. Black would be the band unshown.
    const int edge = match.captured(6).toInt();
    QVERIFY2(compositing ? edge > 150 && edge < 255 : edge == 255, qPrintable(line));
}

int main(int argc, char **argv)
{
    const int relocated = zr_test::runRelocated(argc, argv);
    if (relocated >= 0)
        return relocated;
    zr_test::useOffscreenPlatformOnWindows();

    if (argc > 1 && qstrcmp(argv[1], kBandArgument) == 0) {
        QApplication app(argc, argv);
        return bandProbe(QCoreApplication::arguments().mid(2));
    }
    if (argc > 1 && qstrcmp(argv[1], kProbeArgument) == 0) {
        QApplication app(argc, argv);
        return probe(QCoreApplication::arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    tst_DialogPlacement tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_DialogPlacement.moc"
