// A minimal host for tests that need a process of their own: it links the
// shared library as a product would and runs the facade calls named on its
// command line, in order.
//   instance | init | lang=X | device=X | email=X | title=X | interval=N |
//   dontshow=N | timeout=N | closebtn=0|1 | judge=0|1 | prop=ID:VALUE |
//   candisplay (prints "CanDisplay: 0|1") | version=X (application version) |
//   keep=0|1 | outbox=MS (runs the event loop until the outbox file is gone,
//   at most MS milliseconds; prints "Outbox: gone|kept") |
//   lines=N:TAG (N log records through SetDeviceInfo: "TAG 00000 xx...") |
//   ready (prints "ready", then waits for a line on its standard input: two
//   probes started by a test begin their work together)

#include "ReviewManager.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = app.arguments().mid(1);
    for (const QString &argument : arguments) {
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString op = equals < 0 ? argument : argument.left(equals);
        const QString value = equals < 0 ? QString() : argument.mid(equals + 1);
        CReviewManager *manager = CReviewManager::GetInstance();
        if (op == QLatin1String("instance")) {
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
        } else if (op == QLatin1String("keep")) {
            manager->SetKeepUnsentFeedback(value == QLatin1String("1"));
        } else if (op == QLatin1String("outbox")) {
            const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/ReviewOutbox");
            const QDeadlineTimer deadline(value.toInt());
            // One turn first: the resend starts from the event loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            while (QFile::exists(path) && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            out << "Outbox: " << (QFile::exists(path) ? "kept" : "gone") << Qt::endl;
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
