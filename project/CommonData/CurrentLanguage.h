#pragma once

#include <QString>

// The interface language set by the host, shared by the widgets that cannot see
// the dialog's own language. Empty until the host sets one; "Arabic" (exactly)
// makes the widgets lay out right to left. Only ZRReview::SetCurrentLanguage
// writes it.
QString &GetCurrentLanguage();

// Whether a language name selects the right-to-left presentation.
bool IsRightToLeftLanguage(const QString &language);
