#pragma once

#include "QuestionnaireFolder.h"

#include <QString>

#include <vector>

class SubmissionStore;
struct HttpRequest;
struct HttpResponse;

// What the product team sees of the questionnaires, behind the access
// token (the caller has checked it):
//   GET    /v2/questionnaires              every product and language served
//   GET    /v2/questionnaires/<pid>/<lang> the current document (?version=N
//                                          an earlier publication)
//   DELETE /v2/questionnaires/<pid>/<lang> withdraws the publication
//   GET    /v2/questionnaires/<pid>/publications  the product's publications
//   GET    /v2/questionnaires/limits       what a questionnaire may hold
// A language is described on its own, without the English fallback that
// the library's lookup adds.
class QuestionnaireAdmin {
public:
    QuestionnaireAdmin(SubmissionStore *store, const QuestionnaireFolder &folder);

    struct Listed {
        int pid = 0;
        QString language;
        // "database", "folder", or "none" (withdrawn and no file)
        QString source;
        int version = 0; // the served publication, 0 for none
        QString publishedAt;
        int versions = 0; // publications kept, withdrawn ones included
        bool inFolder = false;
    };
    // The database's publications and the folder's files together, by
    // product id and language. False with the reason in `error`.
    bool list(std::vector<Listed> *out, QString *error, bool *unavailable) const;

    void handleList(const HttpRequest &request, HttpResponse &response) const;
    void handleGet(const HttpRequest &request, HttpResponse &response, int pid, const QString &language) const;
    void handleWithdraw(const HttpRequest &request, HttpResponse &response, int pid, const QString &language) const;
    // The product's publications, newest first, each with its languages'
    // versions and its targeting.
    void handlePublications(const HttpRequest &request, HttpResponse &response, int pid) const;
    // The bounds a questionnaire is checked against, from the constants the
    // checks use, for an editor to enforce as one types.
    static void handleLimits(const HttpRequest &request, HttpResponse &response);

private:
    SubmissionStore *m_store;
    QuestionnaireFolder m_folder;
};
