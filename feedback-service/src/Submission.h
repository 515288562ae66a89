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
        // The options as the stores keep them, a compact JSON array as Qt's
        // writer makes it; filled by parse(), see optionsDocument().
        QByteArray optionsJson;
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

    // Upper bounds of what a document may hold, in UTF-16 units for texts.
    // The library cuts "version" and "other" to these lengths itself and
    // keeps its text boxes to 200; the rest leave room for any sensible
    // questionnaire and host while keeping one row small.
    static constexpr int kMaxAccount = 320;
    static constexpr int kMaxDevice = 1000;
    static constexpr int kMaxVersion = 100;
    static constexpr int kMaxOther = 200;
    static constexpr int kMaxLang = 64;
    static constexpr int kMaxAnswers = 100;
    static constexpr int kMaxQuestion = 1000;
    static constexpr int kMaxOptions = 100;
    static constexpr int kMaxOption = 1000;
    static constexpr int kMaxBoxContent = 1000;

    // Reads a document and checks its shape and member types. Every member the
    // library always sends must be present with its type and within its
    // bound; members it does not send are ignored. On failure returns false and puts a one-line reason, naming the
    // offending member, into `reason`.
    // One reading of the text, no document built: `stored` gets the text as
    // it is to be stored (StrictJson::storable()).
    static bool parse(const QByteArray &body, Submission *out, QString *reason, QByteArray *stored = nullptr);

    // The answer's options as stored: its optionsJson, or encoded now.
    static QByteArray optionsDocument(const Answer &answer);
    // One text as Qt's compact JSON writer writes it, quotes included.
    static void appendJsonString(QByteArray *out, const char *utf8, int size);
};
