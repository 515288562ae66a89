// A host that logs through log4cpp itself and links the shared library as a
// product would. It sets up its own log4cpp (from a properties file, or in
// code: root at ERROR, one file appender "host"), before or after the library
// starts, writes its own lines at three priorities around a few facade calls
// that make the library log, and prints its root priority and appenders.
//   log4cpp_host none|properties|code before|after <host log> [<properties file>]

#include "ReviewManager.h"

#include <QApplication>
#include <QStringList>
#include <QTextStream>

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include <algorithm>
#include <string>
#include <vector>

namespace {

void configureHost(const QString &how, const QString &hostLog, const QString &properties)
{
    if (how == QLatin1String("properties")) {
        log4cpp::PropertyConfigurator::configure(properties.toStdString());
    } else if (how == QLatin1String("code")) {
        log4cpp::Category &root = log4cpp::Category::getRoot();
        auto *appender = new log4cpp::FileAppender("host", hostLog.toStdString());
        auto *layout = new log4cpp::PatternLayout;
        layout->setConversionPattern("%m%n");
        appender->setLayout(layout);
        root.removeAllAppenders();
        root.addAppender(appender);
        root.setPriority(log4cpp::Priority::ERROR);
    }
}

void hostLines(const char *when)
{
    log4cpp::Category &root = log4cpp::Category::getRoot();
    root.debug(std::string("host debug ") + when);
    root.info(std::string("host info ") + when);
    root.error(std::string("host error ") + when);
}

// The root's priority and the names of its appenders, sorted.
QString rootState()
{
    const log4cpp::Category &root = log4cpp::Category::getRoot();
    std::vector<std::string> names;
    for (log4cpp::Appender *appender : root.getAllAppenders())
        names.push_back(appender->getName());
    std::sort(names.begin(), names.end());
    QString state = QStringLiteral("priority %1, appenders:").arg(root.getPriority());
    for (const std::string &name : names)
        state += QLatin1Char(' ') + QString::fromStdString(name);
    return state;
}

void libraryLines(CReviewManager *manager, const QString &language)
{
    manager->SetCurrentLanguage(language);
    manager->CanDisplay();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4)
        return 2;
    const QString how = arguments.at(1);
    const bool before = arguments.at(2) == QLatin1String("before");
    const QString hostLog = arguments.at(3);
    const QString properties = arguments.value(4);

    QTextStream out(stdout);
    if (before) {
        configureHost(how, hostLog, properties);
        out << "configured: " << rootState() << Qt::endl;
    }
    hostLines("first");
    CReviewManager *manager = CReviewManager::GetInstance();
    manager->InitData();
    libraryLines(manager, QStringLiteral("English"));
    if (!before) {
        configureHost(how, hostLog, properties);
        out << "configured: " << rootState() << Qt::endl;
    }
    hostLines("second");
    libraryLines(manager, QStringLiteral("German"));
    out << "end: " << rootState() << Qt::endl;
    return 0;
}
