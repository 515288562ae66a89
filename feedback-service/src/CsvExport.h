#pragma once

#include "SubmissionStore.h"

#include <QByteArray>
#include <QString>

// Submissions as CSV (RFC 4180: every cell quoted, CRLF line ends), UTF-8,
// one row per submission after a header row. A text cell that a
// spreadsheet would read as a formula (starting with =, +, -, @, a tab or
// a carriage return) gets a leading apostrophe, so that opening the file
// never runs what a user typed.
namespace CsvExport {

QByteArray header();
QByteArray row(const SubmissionStore::ExportRow &submission);
QString cell(const QString &text);

} // namespace CsvExport
