#pragma once

#include "CommonData/QuestionInfo.h"
#include "CommonData/SubmitInfo.h"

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

    // What a dialog can show and the service accepts. A questionnaire beyond
    // them is refused as a whole.
    static constexpr int kMaxQuestions = 100;
    static constexpr int kMaxOptions = 20;
    static constexpr int kMaxTextLength = 1000;

    // Empty when list keeps within the limits above; otherwise the first limit
    // it passes, in words, for the log.
    static QString CheckQuestionLimits(const QVector<QuestionInfo> &list);

    // Replaces json with the indented document of info, members ordered by key.
    static void BuildSubmitJson(QString &json, const SubmitInfo &info);
};

} // namespace zr_review
