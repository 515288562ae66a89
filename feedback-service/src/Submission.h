#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QByteArray;

// One feedback document as the library posts it: the host's identification
// values, the score and one answer per question row.
struct Submission {
    struct Answer {
        int type = 0;
        QString question;
        QStringList options;
        QString boxContent;
    };

    int pid = 0;
    int sysType = 0;
    QString account;
    QString device;
    QString version;
    QString other;
    int stars = 0;
    QString lang;
    int vipType = 0;
    QVector<Answer> answers;

    // Reads a document and checks its shape and member types. Every member the
    // library always sends must be present; members it does not send are
    // ignored. On failure returns false and puts a one-line reason, naming the
    // offending member, into `reason`.
    static bool parse(const QByteArray &body, Submission *out, QString *reason);
};
