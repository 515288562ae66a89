#pragma once

// How the review dialog's own widgets meet assistive tools: the rows as
// groups, the option buttons as check boxes or radio buttons, Submit with its
// unavailable state, the title bar as a pane, the announcer as a notification. Installed once per process, by
// the first dialog or choice row; widgets of the host are left to Qt.
void InstallReviewAccessibility();

// The dynamic property a choice row sets on its option buttons when only one
// of them may be chosen.
extern const char *const kSingleChoiceOptionProperty;

// Set on a single-choice option while the focus is on it because an arrow
// key moved it there from another option of the same row: "Required" was
// heard where the focus entered the row and is not said again.
extern const char *const kReachedByArrowProperty;
