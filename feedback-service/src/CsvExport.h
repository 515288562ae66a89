#pragma once

#include "SubmissionStore.h"

#include <QByteArray>
#include <QString>

// Submissions as CSV (RFC 4180: every cell quoted, CRLF line ends), UTF-8,
// one row per submission after a header row. A text cell that a
// spreadsheet would read as a formula gets a leading apostrophe, so that
// opening the file never runs what a user typed: one that starts with a
// tab or a carriage return, or whose first character after any blanks and
// invisible characters is =, +, -, @, one of their full-width or small
// forms, or the minus sign U+2212.
namespace CsvExport {

QByteArray header();
QByteArray row(const SubmissionStore::ExportRow &submission);
QString cell(const QString &text);

} // namespace CsvExport
