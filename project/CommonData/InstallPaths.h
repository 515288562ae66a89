#pragma once

#include <QString>

// Locations inside the host's application folder, built by plain
// concatenation from QCoreApplication::applicationDirPath().
QString GetLanguageFilePath(const QString &language);
QString GetProductInfoPath();
QString GetReviewDataPath();

// Product version ("%d.%d.%d.%d") of the executable at the given path, or an
// empty string. The library always asks for the host executable.
QString GetProductVersion(const QString &executablePath);

// Whether a language name can stand in a file name as it is: not empty, no
// separator, not "." or "..".
bool IsPlainFileName(const QString &name);
