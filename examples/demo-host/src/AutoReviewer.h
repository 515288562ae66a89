#pragma once

#include <QJsonArray>
#include <QString>

class QDialog;

// Answers the review dialog the way a user would, through the widgets'
// object names: a score, options in every choice row, text in every box.
class AutoReviewer {
public:
    AutoReviewer(QString language, int stars);

    // Fills the dialog. Returns false with a reason when a widget is missing.
    bool answer(QDialog *dialog, QString *error);
    // Clicks Submit; false when the dialog kept it disabled.
    bool submit(QDialog *dialog, QString *error) const;

    int stars() const { return m_nStars; }
    // One object per question row, in display order: "question", "options"
    // (the full texts of the chosen options) and "box_content".
    QJsonArray answers() const { return m_answers; }

private:
    QString m_strLanguage;
    int m_nStars;
    QJsonArray m_answers;
};
