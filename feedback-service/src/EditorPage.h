#pragma once

#include <QByteArray>

// The questionnaire editor as one self-contained HTML page with inline style
// and script: it writes a product's questionnaire in every language it
// ships (the questions' kinds, flags and number of options are shared, the
// texts are per language), checks the library's limits as one types
// (GET /v2/questionnaires/limits), previews the dialog in its default look,
// and publishes, withdraws and reopens earlier versions through the
// questionnaire management endpoints. The page holds no data of its own:
// everything it shows it reads with the browser's cookie, and what changes
// data it sends with the access token typed into the page, kept in the
// page's memory only.
class EditorPage {
public:
    static QByteArray html();
    // Lets the page run its own inline script (by hash) and talk to this
    // site only.
    static QByteArray contentSecurityPolicy();
};
