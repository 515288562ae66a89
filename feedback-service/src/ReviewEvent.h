#pragma once

#include <QString>

class QByteArray;

// What a host tells the service when a review dialog it showed has ended,
// as the library posts it to /v2/reviewEvent: the product, version and
// language its submission would carry, and whether the user submitted or
// closed the dialog. Nothing else is read, so nothing else can be kept.
struct ReviewEvent {
    enum class Outcome { Submitted, Closed };

    int pid = 0;
    QString version;
    QString lang;
    Outcome outcome = Outcome::Closed;

    // Reads a document strictly (StrictJson) and checks its members with the
    // bounds of a submission's; members it does not name are ignored. On
    // failure returns false with a one-line reason naming the member.
    static bool parse(const QByteArray &body, ReviewEvent *out, QString *reason);
};
