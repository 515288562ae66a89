#pragma once

#include <QString>

// What this host tells the review library, in one place, so that the
// automatic mode can report exactly what the submission should carry.
class ReviewSetup {
public:
    static constexpr int showIntervalDays = 7;
    static constexpr int submitTimeoutMs = 5000;

    // Creates the library's facade and controller, passes the host's
    // settings and finally the language, which may start the download.
    static void configure(const QString &language);

    // The product id from productInfo.xml beside the executable, as the
    // library reads it; -1 without a readable file.
    static int productId();
    static QString account();
    static QString device();
    static QString otherInfo();
    // The dialog's title in the host's language (English for others).
    static QString title(const QString &language);
};
