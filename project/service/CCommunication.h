#pragma once

#include "CommonData/QuestionInfo.h"
#include "CommonData/ReviewConstants.h"
#include "CommonData/SubmitInfo.h"

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QVector>

namespace zr_review {

// The JSON codec of the feedback service: turns a configuration reply into
// questions and a submission record into the posted document. Both operations
// are static and report nothing; callers judge the result from the data.
class CCommunication : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(CCommunication)

public:
    explicit CCommunication(QObject *parent = nullptr);
    ~CCommunication() override;

    // Appends the questions of a reply whose "code" is 1 to list; leaves list
    // as it was for an empty text, invalid JSON or any other "code". Never
    // clears list.
    static void ParseQuestionList(QVector<QuestionInfo> &list, const QString &reply);
    // The same for the "data" array of a reply already parsed and checked
    // (its "code" is 1): the controller parses the body once.
    static void ParseQuestionList(QVector<QuestionInfo> &list, const QJsonArray &data);

    // The questions of a configuration reply read straight from its bytes, in
    // one pass and without a document, into list (appended, as above), for a
    // reply that is plainly well formed: "code" 1, "data" an array of at most
    // kMaxQuestions objects whose members have the questionnaire's types,
    // numbers small integers, names without escapes and not given twice.
    // Returns false, leaving list as it was, for anything else: the caller
    // then reads the reply through QJsonDocument, which decides and reports
    // it as it always has. What it reads is what that would read.
    static bool ReadPlainQuestionReply(QVector<QuestionInfo> &list, const QByteArray &reply);

    // What a dialog can show and the service accepts. A questionnaire beyond
    // them is refused as a whole.
    static constexpr int kMaxQuestions = questionnaire_limit::MaxQuestions;
    static constexpr int kMaxOptions = questionnaire_limit::MaxOptions;
    static constexpr int kMaxTextLength = questionnaire_limit::MaxTextLength;

    // Empty when list keeps within the limits above; otherwise the first limit
    // it passes, in words, for the log.
    static QString CheckQuestionLimits(const QVector<QuestionInfo> &list);
    // The first of those checks, on the count alone, so that a questionnaire
    // of thousands is refused before any of it is built.
    static QString CheckQuestionCount(int count);

    // Replaces json with the indented document of info, members ordered by key.
    static void BuildSubmitJson(QString &json, const SubmitInfo &info);
};

} // namespace zr_review
