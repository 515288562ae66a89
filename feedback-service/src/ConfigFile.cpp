#include "ConfigFile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSet>

namespace ConfigFile {

bool merge(const QStringList &arguments, const QList<QCommandLineOption> &options,
    const QCommandLineOption &configOption, const QStringList &repeatable, QStringList *merged,
    QHash<QString, QString> *sources, QString *error)
{
    *merged = arguments;
    QCommandLineParser parser;
    parser.addOptions(options);
    parser.addOption(configOption);
    parser.addHelpOption();
    parser.addVersionOption();
    // A command line that does not parse is reported by the caller's own
    // parse, with the file left out.
    if (!parser.parse(arguments) || !parser.isSet(configOption))
        return true;

    const QString path = parser.value(configOption);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read the configuration file %1: %2").arg(path, file.errorString());
        return false;
    }
    // Only options that take a value: --help, --version and --config itself
    // have no place in the file.
    QSet<QString> known;
    for (const QCommandLineOption &option : options) {
        if (option.valueName().isEmpty())
            continue;
        for (const QString &name : option.names())
            known.insert(name);
    }

    QStringList fromFile;
    QHash<QString, QString> seen;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        const QString where = QStringLiteral("%1 line %2").arg(path).arg(i + 1);
        // The one section an INI file of this program has may be named.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))
            || line == QLatin1String("[zrfeedback-service]"))
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        // The line is not repeated: it might hold the token.
        if (equals < 0) {
            *error = QStringLiteral("%1: not a \"name = value\" line").arg(where);
            return false;
        }
        const QString name = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        if (!known.contains(name)) {
            *error = QStringLiteral("%1: unknown option \"%2\"").arg(where, name);
            return false;
        }
        if (seen.contains(name) && !repeatable.contains(name)) {
            *error = QStringLiteral("%1: \"%2\" is set again (first on %3)").arg(where, name, seen.value(name));
            return false;
        }
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        // The first line of a repeated option names where it came from.
        if (!seen.contains(name))
            seen.insert(name, where);
        if (parser.isSet(name))
            continue;
        fromFile << QStringLiteral("--%1=%2").arg(name, value);
        if (!sources->contains(name))
            sources->insert(name, where);
    }
    *merged = QStringList { arguments.value(0) } + fromFile + arguments.mid(1);
    return true;
}

} // namespace ConfigFile
