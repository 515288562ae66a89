// Where the review dialog lands on real screens: a private X server of the
// row's size with a window manager, a host window placed as the row says, and
// a child process that shows the dialog there and reports what it measured.
// Where Xvfb, openbox or xdotool are missing the test is skipped.
//
// The Windows build runs under wine with real windows (-platform windows) on
// the one X display that scripts/test-windows gives it (Xvfb with openbox):
// the rows for that display's size run, the others say why they cannot.

#include "DialogFixture.h"
#include "TestMain.h"
#include "XSession.h"

#include "CommonData/CurrentLanguage.h"
#include "ui/CReviewDialog.h"
#include "ui/CWindowSizeManager.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#ifdef ZR_TEST_HAVE_X11EXTRAS
#include <QX11Info>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>

namespace {

const char kProbeArgument[] = "--probe";
const char kBandArgument[] = "--band";
const char kShotArgument[] = "--shot";

QString rectText(const QRect &rect)
{
    return QStringLiteral("%1 %2 %3 %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Where the window system has the window: the X server may have it elsewhere
// than Qt has learnt yet (the window manager moved it), and so may Windows.
QPoint serverPosition(const QWidget &window)
{
#ifdef _WIN32
    RECT rect {};
    if (!GetWindowRect(reinterpret_cast<HWND>(window.winId()), &rect))
        return QPoint(-1, -1);
    return QPoint(rect.left, rect.top);
#else
    return zr_test::serverPosition(window.winId());
#endif
}

#ifdef _WIN32
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

// The window system a row runs on. On Linux a private X server of the row's
// size (with openbox, and a compositing manager when asked for). On Windows
// the desktop there is; under wine that is the lane's one X display. A row
// that needs another screen size, no window manager or a compositing manager
// is skipped there.
class RowDisplay {
public:
    // Empty when the row can run, else why not.
    QString start(const QSize &screen, bool windowManager, bool compositor)
    {
#ifdef _WIN32
        if (underWine() && qEnvironmentVariableIsEmpty("DISPLAY"))
            return QStringLiteral("no X display for wine (scripts/test-windows runs this suite on one)");
        const QSize lane(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        if (lane != screen)
            return QStringLiteral("the row needs a %1x%2 screen; the display is %3x%4")
                .arg(screen.width())
                .arg(screen.height())
                .arg(lane.width())
                .arg(lane.height());
        if (!windowManager)
            return QStringLiteral("the display has a window manager");
        if (compositor)
            return QStringLiteral("the display has no compositing manager");
        return QString();
#else
        QString reason = m_session.start(screen, windowManager);
        if (reason.isEmpty() && compositor)
            reason = m_session.startCompositor();
        return reason;
#endif
    }

    // Starts this executable as the row's child on that display.
    void startChild(QProcess &child, const QStringList &arguments, const QString &scale = QString()) const
    {
#ifdef _WIN32
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QStringList platform { QStringLiteral("-platform"), QStringLiteral("windows") };
#else
        QProcessEnvironment environment = m_session.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        const QStringList platform;
#endif
        environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
        if (!scale.isEmpty())
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), arguments + platform);
    }

private:
#ifndef _WIN32
    zr_test::XSession m_session;
#endif
};

// Where the screenshots go: ZR_TEST_SCREENSHOTS, else the test's build folder.
QString screenshotFolder()
{
    QString folder = qEnvironmentVariable("ZR_TEST_SCREENSHOTS");
    if (folder.isEmpty())
        folder = QStringLiteral(ZR_TEST_BINARY_DIR);
#ifdef _WIN32
    // Cross-built on Linux and run under wine, which shows / as drive Z:.
    if (folder.startsWith(QLatin1Char('/')))
        folder.prepend(QStringLiteral("Z:"));
#endif
    return folder;
}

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
                [&] { return serverPosition(dialog) == (QPointF(dialog.pos()) * ratio).toPoint(); }, 5000)) {
            const QPoint server = serverPosition(dialog);
            qWarning("The server has the dialog at %d,%d, Qt at %d,%d", server.x(), server.y(), dialog.x(), dialog.y());
            return 5;
        }
        origin = dialog.pos();
    } else {
        origin = (QPointF(serverPosition(dialog)) / ratio).toPoint();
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
#if defined(ZR_TEST_HAVE_X11EXTRAS)
    if (!QTest::qWaitFor([compositing] { return QX11Info::isCompositingManagerRunning() == compositing; }, 10000))
        return 6;
#elif defined(_WIN32)
    // Nothing to wait for: whether Windows composes is known at once.
    Q_UNUSED(compositing)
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
    if (!QTest::qWaitFor([&] { return serverPosition(dialog) == dialog.pos(); }, 5000))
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

// The child for the screenshots: the dialog in a language (its file in the
// application folder) over a light host, saved from the screen, and where
// the title bar's close button is. Arguments: the language and the file.
int shotProbe(const QStringList &arguments)
{
    zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
    const QString language = arguments.at(0);
    GetCurrentLanguage() = language;

    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    host.setPalette(palette);
    host.move(0, 0);
    host.resize(1100, 720);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host))
        return 2;
    CReviewDialog dialog(zr_test::questionnaire(QStringLiteral("ct")), true, &host);
    dialog.setRadius(8);
    dialog.SetTitle(QStringLiteral("ZRReview"));
    dialog.SetLanguage(language);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return 3;
    if (!QTest::qWaitFor([&] { return serverPosition(dialog) == dialog.pos(); }, 5000))
        return 5;
    QScreen *screen = QGuiApplication::primaryScreen();
    const int line = dialog.y() + dialog.height() - dialog.contentsMargins().bottom() - 12;
    const QPoint inside(dialog.x() + dialog.width() / 4, line);
    const bool painted = QTest::qWaitFor(
        [&] {
            return screen->grabWindow(0, inside.x(), inside.y(), 1, 1).toImage().pixel(0, 0) == qRgb(255, 255, 255);
        },
        5000);
    if (!screen->grabWindow(0, 0, 0, host.width(), host.height()).save(arguments.at(1)))
        return 8;
    if (!painted)
        return 7;
    const auto *title = dialog.findChild<QWidget *>(QStringLiteral("frame_titleBar"));
    const auto *close = dialog.findChild<QWidget *>(QStringLiteral("btn_close"));
    const auto *tip = dialog.findChild<QLabel *>(QStringLiteral("label_tip"));
    const QRect titleRect(title->mapTo(&dialog, QPoint(0, 0)), title->size());
    const QRect closeRect(close->mapTo(&dialog, QPoint(0, 0)), close->size());
    std::fprintf(stdout, "title %s close %s tip %s\n", qPrintable(rectText(titleRect)), qPrintable(rectText(closeRect)),
        tip->text().toUtf8().toPercentEncoding().constData());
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
        QTest::addRow("fits on a laptop, centred on the host")
            << laptop << QString() << QRect(83, 20, 1200, 700) << 1 << true << true;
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

        RowDisplay display;
        const QString reason = display.start(screen, windowManager, false);
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));

        QProcess child;
        display.startChild(child,
            { QString::fromLatin1(kProbeArgument), QString::number(host.x()), QString::number(host.y()),
                QString::number(host.width()), QString::number(host.height()), QString::number(questions) },
            scale);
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

    // The dialog as users see it, kept as dialog-<language>-<platform>.png
    // in the build folder (or ZR_TEST_SCREENSHOTS): left to right in English,
    // mirrored in Arabic.
    void screenshots_data();
    void screenshots();
};

void tst_DialogPlacement::band_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("compositing");
    // Whether Windows (not an X compositing manager) composes the window.
    QTest::addColumn<bool>("layered");
#ifdef _WIN32
    if (underWine())
        QTest::addRow("wine, on an X server that need not compose") << QSize(1366, 768) << false << true;
    else
        QTest::addRow("a layered window") << QSize(1366, 768) << true << true;
#else
    QTest::addRow("without a compositing manager") << QSize(1280, 1024) << false << false;
    QTest::addRow("with a compositing manager") << QSize(1280, 1024) << true << false;
#endif
}

void tst_DialogPlacement::band()
{
    QFETCH(QSize, screen);
    QFETCH(bool, compositing);
    QFETCH(bool, layered);

    RowDisplay display;
    const QString reason = display.start(screen, true, compositing && !layered);
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));

    QProcess child;
    // Kept for a look by eye.
    const QString kind
        = layered ? QStringLiteral("layered") : (compositing ? QStringLiteral("compositor") : QStringLiteral("plain"));
    const QString shot = screenshotFolder() + QStringLiteral("/band-%1.png").arg(kind);
    display.startChild(
        child, { QString::fromLatin1(kBandArgument), compositing ? QStringLiteral("1") : QStringLiteral("0"), shot });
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

void tst_DialogPlacement::screenshots_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("prompt");
    QTest::addRow("English") << QStringLiteral("English")
                             << QByteArray("[language]\nYour Feedback Is Always Highly Appreciated!=Your Feedback Is "
                                           "Always Highly Appreciated!\nSubmit=Submit\n")
                             << QStringLiteral("Your Feedback Is Always Highly Appreciated!");
    QTest::addRow("Arabic") << QStringLiteral("Arabic")
                            << QStringLiteral("[language]\nYour Feedback Is Always Highly Appreciated!=نقدّر رأيك "
                                              "دائمًا!\nSubmit=إرسال\n")
                                   .toUtf8()
                            << QStringLiteral("نقدّر رأيك دائمًا!");
}

void tst_DialogPlacement::screenshots()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, file);
    QFETCH(QString, prompt);

#ifdef _WIN32
    const QString platform = QStringLiteral("windows");
#else
    const QString platform = QStringLiteral("xcb");
#endif
    const QSize screen(1366, 768);
    RowDisplay display;
    const QString reason = display.start(screen, true, false);
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    zr_test::writeAppFile(QStringLiteral("Review/language/%1.ini").arg(language), file);
    const QString shot = screenshotFolder() + QStringLiteral("/dialog-%1-%2.png").arg(language, platform);
    QFile::remove(shot);

    QProcess child;
    display.startChild(child, { QString::fromLatin1(kShotArgument), language, shot });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    const QString line = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    const QHash<QString, QRect> rects = parseProbe(line);
    QVERIFY2(rects.size() == 2, qPrintable(line));
    const QRegularExpressionMatch tip = QRegularExpression(QStringLiteral("tip (\\S*)$")).match(line);
    QVERIFY2(tip.hasMatch(), qPrintable(line));
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(tip.captured(1).toLatin1())), prompt);
    // The close button sits at the title bar's trailing end: right in
    // English, left in Arabic.
    const QRect title = rects.value(QStringLiteral("title"));
    const QRect close = rects.value(QStringLiteral("close"));
    const bool onTheLeft = close.center().x() < title.center().x();
    QVERIFY2(onTheLeft == (language == QLatin1String("Arabic")), qPrintable(line));
    const QImage image(shot);
    QVERIFY2(!image.isNull(), qPrintable(shot));
    qInfo("screenshot: %s", qPrintable(QDir::toNativeSeparators(shot)));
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
    if (argc > 1 && qstrcmp(argv[1], kShotArgument) == 0) {
        QApplication app(argc, argv);
        return shotProbe(QCoreApplication::arguments().mid(2));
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
