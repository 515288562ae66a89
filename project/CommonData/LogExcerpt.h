#pragma once

#include <QString>

// Text from outside the library (a service's message, a host's language name
// or device info, an address from the environment) as it may stand in one log
// record. Control characters (C0, DEL, C1) and the Unicode line and paragraph
// separators are written as escapes ("\n", "\r", "\t", "\u001B"), so that a
// line break in such a text cannot start a record of its own. A hostile 100 MB
// message would otherwise become one 100 MB record and stall the host while
// written: the escaped text keeps at most kMaxLoggedTextLength characters of
// the original's beginning and a marker saying how much was left out.
constexpr int kMaxLoggedTextLength = 1000;
QString LogExcerpt(const QString &text);
