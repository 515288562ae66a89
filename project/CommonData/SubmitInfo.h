#pragma once

#include <QString>
#include <QVector>

// The answer of one question row.
struct QuestionAnswer {
    int type = 0;
    QString question;
    QVector<QString> options; // full texts of the chosen options, display order
    QString box_content; // trimmed text of the row's text box
};

// One submission posted to the feedback service.
struct SubmitInfo {
    int pid = -1;
    int sys_type = -1;
    QString account;
    QString device;
    QString version;
    QString other;
    int stars = 0;
    QString lang;
    int vip_type = 0;
    QVector<QuestionAnswer> data;
};
