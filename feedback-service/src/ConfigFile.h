#pragma once

#include <QCommandLineOption>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The service's configuration file: one option a line, `name = value`, with
// the names of the command-line options (no leading dashes); blank lines and
// lines starting with '#' or ';' are skipped (and an INI section header
// [zrfeedback-service]), a value may stand in double
// quotes, and an option that takes several values (--trusted-proxy) may
// come on several lines. What the command line sets wins over the file.
namespace ConfigFile {

// `arguments` (the program's, the program name first) with the entries of
// the file that `configOption` names inserted before the given arguments,
// each for an option the command line does not set. `sources` gets
// "FILE line N" for every option the file set. Without the option the
// arguments come back as they are. False with a message naming the file
// and line when the file cannot be read, has a line that is not an option
// of `options`, or sets an option twice that is not in `repeatable`.
bool merge(const QStringList &arguments, const QList<QCommandLineOption> &options,
    const QCommandLineOption &configOption, const QStringList &repeatable, QStringList *merged,
    QHash<QString, QString> *sources, QString *error);

} // namespace ConfigFile
