#pragma once

#include <QString>
#include <QVector>

// One answer option of a choice question.
struct QuestionOption {
    int index = 0; // position in the reply's option array, from 0
    QString text;
};

// One questionnaire entry as the feedback service describes it.
// type: one of zr_review::question_kind; other values show no row.
struct QuestionInfo {
    int type = 0;
    int required = 1;
    QString question;
    QVector<QuestionOption> options;
    int enable_textbox = 0;
    QString box_prompt;
};
