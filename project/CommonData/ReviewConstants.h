#pragma once

#include <QLatin1String>

#include <cstddef>

// The names and numbers that the library, its files and the feedback service
// agree on. Each is spelt here once; code and tests use these names.
namespace zr_review {

// A Latin-1 view of a string literal that every compiler takes as a
// constant (clang does not evaluate strlen at compile time).
template <std::size_t N> constexpr QLatin1String latin1Literal(const char (&text)[N])
{
    return QLatin1String(text, static_cast<int>(N - 1));
}

// The state file beside the executable, an INI file, and its keys.
namespace state_file {
constexpr QLatin1String kFileName = latin1Literal("ReviewData");
constexpr QLatin1String kLastShowDateTime = latin1Literal("LastShowDateTime"); // ISO date of the last showing
constexpr QLatin1String kAlreadySubmit = latin1Literal("AlreadySubmit"); // true once answers were sent
constexpr QLatin1String kCurrentVersion = latin1Literal("CurrentVersion"); // host version they were sent for
} // namespace state_file

// The account sent when the host gave no e-mail; such a user is sent with
// tier 0 whatever the host said.
constexpr QLatin1String kAnonymousAccount = latin1Literal("User");

// A question's "type" on the wire. Other values show no row.
namespace question_kind {
constexpr int MultipleChoice = 1;
constexpr int FreeText = 2;
constexpr int SingleChoice = 3;
} // namespace question_kind

// What one questionnaire may hold for a dialog to show it whole; the
// library refuses a questionnaire beyond them, so the feedback service's
// folder and its publishing endpoint refuse it too. Texts (a question, its
// box prompt, each option) count UTF-16 units.
namespace questionnaire_limit {
constexpr int MaxQuestions = 100;
constexpr int MaxOptions = 20; // per question
constexpr int MaxTextLength = 1000;
} // namespace questionnaire_limit

// The ids a host passes to SetPropertyData. Other ids are kept but unused.
namespace property_id {
constexpr int VersionText = 1; // sent instead of the executable's version
constexpr int UserTier = 2; // the user's tier number
constexpr int OtherInfo = 254; // free text
} // namespace property_id

// The bits of a question row's answer state.
namespace answer_state {
constexpr int Answered = 1;
constexpr int Required = 2;
} // namespace answer_state

} // namespace zr_review
