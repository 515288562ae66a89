// A minimal host for tests that need a process of their own: it links the
// shared library as a product would and runs the facade calls named on its
// command line, in order.
//   instance | init | lang=X | device=X | email=X | title=X | interval=N |
//   dontshow=N | timeout=N | closebtn=0|1 | judge=0|1 | prop=ID:VALUE |
//   candisplay (prints "CanDisplay: 0|1") | version=X (application version) |
//   keep=0|1 | report=0|1 (SetReportReviewOutcome) | pid=N (SetProductId) | outbox=MS (runs the event loop until the
//   outbox file is gone, at most MS milliseconds; prints "Outbox: gone|kept") |
//   folder=X (SetDataFolder; the facade is not created for it) |
//   ca=FILE (AddCaCertificates with the file's bytes; prints "CA: N") |
//   datafolder (prints "DataFolder: X") |
//   download=MS (runs the event loop until SignalDownloadFinished, at most MS
//   milliseconds; prints "Download: 0|1|none") |
//   request=MS (RequestReview(nullptr), closes the dialog once it shows, and
//   runs the event loop until SignalReviewFinished; prints "Review: <outcome>|none") |
//   submit=N (waits up to 20 s until CanDisplay, shows the dialog, gives the
//   score N and submits, as a user would; prints "Submitted" or
//   "CanDisplay: 0") |
//   show=MS (waits up to MS milliseconds until CanDisplay, prints "Shown",
//   and leaves the dialog to the user: keys from outside, a screen reader;
//   prints "Closed" once it has closed; or prints "CanDisplay: 0") |
//   locale=NAME (QLocale::setDefault, as a host whose language differs from
//   the system's would) |
//   lines=N:TAG (N log records through SetDeviceInfo: "TAG 00000 xx...") |
//   ready (prints "ready", then waits for a line on its standard input: two
//   probes started by a test begin their work together) |
//   quit (runs the event loop and ends it at once, as a host that quits
//   right after the dialog; prints "Quit")

#include "ReviewManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QMetaEnum>
#include <QTextStream>
#include <QTimer>

namespace {

// Runs the event loop until the facade's signal comes, at most ms.
template <typename Signal> bool waitFor(CReviewManager *manager, Signal signal, int ms)
{
    QEventLoop loop;
    bool came = false;
    const QMetaObject::Connection connection = QObject::connect(manager, signal, &loop, [&came, &loop] {
        came = true;
        loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return came;
}

// Answers the review dialog once it is open, from inside its modal loop.
void answerWhenOpen(int score)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, score] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (window->objectName() != QLatin1String("CReviewDialog") || !window->isVisible())
                continue;
            auto *button = window->findChild<QAbstractButton *>(QStringLiteral("score_%1").arg(score));
            auto *submit = window->findChild<QAbstractButton *>(QStringLiteral("pushButton_submit"));
            if (!button || !submit)
                return;
            poll->stop();
            poll->deleteLater();
            button->click();
            submit->click();
            return;
        }
    });
    poll->start();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = app.arguments().mid(1);
    for (const QString &argument : arguments) {
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString op = equals < 0 ? argument : argument.left(equals);
        const QString value = equals < 0 ? QString() : argument.mid(equals + 1);
        if (op == QLatin1String("folder")) {
            CReviewManager::SetDataFolder(value);
            continue;
        }
        CReviewManager *manager = CReviewManager::GetInstance();
        if (op == QLatin1String("instance")) {
        } else if (op == QLatin1String("ca")) {
            QFile file(value);
            const QByteArray pem = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            out << "CA: " << manager->AddCaCertificates(pem) << Qt::endl;
        } else if (op == QLatin1String("datafolder")) {
            out << "DataFolder: " << QDir::fromNativeSeparators(CReviewManager::GetDataFolder()) << Qt::endl;
        } else if (op == QLatin1String("download")) {
            bool canDisplay = false;
            const QMetaObject::Connection connection = QObject::connect(
                manager, &CReviewManager::SignalDownloadFinished, [&canDisplay](bool can) { canDisplay = can; });
            const bool came = waitFor(manager, &CReviewManager::SignalDownloadFinished, value.toInt());
            QObject::disconnect(connection);
            out << "Download: " << (came ? (canDisplay ? "1" : "0") : "none") << Qt::endl;
        } else if (op == QLatin1String("request")) {
            CReviewManager::ReviewOutcome outcome {};
            const QMetaObject::Connection connection = QObject::connect(manager, &CReviewManager::SignalReviewFinished,
                [&outcome](CReviewManager::ReviewOutcome ended) { outcome = ended; });
            // The user looks at the dialog and closes it.
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [] {
                auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                if (dialog && dialog->isVisible())
                    dialog->findChild<QAbstractButton *>(QStringLiteral("btn_close"))->click();
            });
            closer.start(20);
            manager->RequestReview(nullptr);
            const bool came = waitFor(manager, &CReviewManager::SignalReviewFinished, value.toInt());
            QObject::disconnect(connection);
            out << "Review: "
                << (came ? QMetaEnum::fromType<CReviewManager::ReviewOutcome>().valueToKey(static_cast<int>(outcome))
                         : "none")
                << Qt::endl;
        } else if (op == QLatin1String("init")) {
            manager->InitData();
        } else if (op == QLatin1String("lang")) {
            manager->SetCurrentLanguage(value);
        } else if (op == QLatin1String("device")) {
            manager->SetDeviceInfo(value);
        } else if (op == QLatin1String("email")) {
            manager->SetUserEmail(value);
        } else if (op == QLatin1String("title")) {
            manager->SetTitleText(value);
        } else if (op == QLatin1String("interval")) {
            manager->SetShowDlgInterval(value.toInt());
        } else if (op == QLatin1String("dontshow")) {
            manager->SetDurationDonShow(value.toLongLong());
        } else if (op == QLatin1String("timeout")) {
            manager->SetReviewTimeout(value.toLongLong());
        } else if (op == QLatin1String("closebtn")) {
            manager->SetShowCloseBtn(value == QLatin1String("1"));
        } else if (op == QLatin1String("judge")) {
            manager->SetUseDefaultJudge(value == QLatin1String("1"));
        } else if (op == QLatin1String("prop")) {
            const int colon = value.indexOf(QLatin1Char(':'));
            manager->SetPropertyData(value.left(colon).toInt(), value.mid(colon + 1));
        } else if (op == QLatin1String("candisplay")) {
            out << "CanDisplay: " << (manager->CanDisplay() ? 1 : 0) << Qt::endl;
        } else if (op == QLatin1String("pid")) {
            manager->SetProductId(value.toInt());
        } else if (op == QLatin1String("keep")) {
            manager->SetKeepUnsentFeedback(value == QLatin1String("1"));
        } else if (op == QLatin1String("report")) {
            manager->SetReportReviewOutcome(value == QLatin1String("1"));
        } else if (op == QLatin1String("quit")) {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            app.exec();
            out << "Quit" << Qt::endl;
        } else if (op == QLatin1String("outbox")) {
            const QString path
                = QDir::fromNativeSeparators(CReviewManager::GetDataFolder()) + QStringLiteral("/ReviewOutbox");
            const QDeadlineTimer deadline(value.toInt());
            // One turn first: the resend starts from the event loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            while (QFile::exists(path) && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            out << "Outbox: " << (QFile::exists(path) ? "kept" : "gone") << Qt::endl;
        } else if (op == QLatin1String("submit")) {
            const QDeadlineTimer deadline(20000);
            bool shown = manager->CanDisplay();
            while (!shown && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
                shown = manager->CanDisplay();
            }
            if (!shown) {
                out << "CanDisplay: 0" << Qt::endl;
                continue;
            }
            answerWhenOpen(value.toInt());
            manager->ShowReviewDialog(nullptr);
            out << "Submitted" << Qt::endl;
        } else if (op == QLatin1String("show")) {
            const QDeadlineTimer deadline(value.toInt());
            bool shown = manager->CanDisplay();
            while (!shown && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
                shown = manager->CanDisplay();
            }
            if (!shown) {
                out << "CanDisplay: 0" << Qt::endl;
                continue;
            }
            out << "Shown" << Qt::endl;
            manager->ShowReviewDialog(nullptr);
            out << "Closed" << Qt::endl;
        } else if (op == QLatin1String("locale")) {
            QLocale::setDefault(QLocale(value));
        } else if (op == QLatin1String("lines")) {
            const int colon = value.indexOf(QLatin1Char(':'));
            const int count = value.left(colon).toInt();
            const QString tag = value.mid(colon + 1);
            // Long enough that a record cut into by another shows.
            const QString padding(64, QLatin1Char('x'));
            for (int i = 0; i < count; ++i)
                manager->SetDeviceInfo(
                    QStringLiteral("%1 %2 %3").arg(tag).arg(i, 5, 10, QLatin1Char('0')).arg(padding));
        } else if (op == QLatin1String("ready")) {
            out << "ready" << Qt::endl;
            QTextStream in(stdin);
            in.readLine();
        } else if (op == QLatin1String("version")) {
            QCoreApplication::setApplicationVersion(value);
        } else {
            out << "unknown operation: " << op << Qt::endl;
            return 2;
        }
    }
    return 0;
}
