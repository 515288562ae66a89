#pragma once

#include "SubmissionStore.h"
#include "Targeting.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The bodies of the two ways to publish, each checked whole before
// anything is stored:
//   PUT /v2/questionnaires/<pid>/<lang>  {"data": [...], "targeting": {...}}
//   PUT /v2/questionnaires/<pid>         {"languages": {"English": {"data":
//                                        [...]}, ...}, "targeting": {...}}
// Every language's document is checked by the questionnaire rules.
namespace PublicationRequest {

struct Parsed {
    std::vector<SubmissionStore::LanguageDocument> languages;
    Targeting targeting;
};

// The most languages one publication takes.
constexpr int kMaxLanguages = 100;

// Whether `name` may name a published language: a plain file name of at
// most Submission::kMaxLang characters, and not "publications", which the
// management API reads as the list of a product's publications.
bool isLanguageName(const QString &name);

// False with the reason; for the several-language form `language` names
// the language refused, if it was one.
bool parseOne(const QByteArray &body, const QString &language, Parsed *out, QString *reason);
bool parseMany(const QByteArray &body, Parsed *out, QString *reason, QString *language);

} // namespace PublicationRequest
