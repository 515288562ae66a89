#pragma once

#include <QDateTime>

// The local wall clock the display decision and the state file read. A test
// pins it with SetFixedCurrentDateTime so that what the controller logs and
// stores can be stated outright; an invalid value returns to the real clock.
QDateTime GetCurrentDateTime();
void SetFixedCurrentDateTime(const QDateTime &dateTime);
