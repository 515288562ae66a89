#pragma once

#include <QString>

// Text from outside the library (a service's message, a host's language name
// or device info) as it may stand in one log record: a hostile 100 MB message
// would otherwise become one 100 MB record and stall the host while written.
// Longer text keeps its first kMaxLoggedTextLength characters and a marker
// saying how much was left out.
constexpr int kMaxLoggedTextLength = 1000;
QString LogExcerpt(const QString &text);
