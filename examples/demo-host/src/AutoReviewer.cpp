#include "AutoReviewer.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <utility>

namespace {

// What the automatic user types: a short text for the box under a choice
// question and a longer one for a free-text question.
struct SampleTexts {
    QString shortText;
    QString longText;
};

SampleTexts sampleTexts(const QString &language)
{
    if (language == QLatin1String("German"))
        return { QStringLiteral("Untertitel umwandeln & Dateien umbenennen"),
            QStringLiteral("Ein dunkles Design und eine größere Schrift in der Dateiliste wären hilfreich.") };
    if (language == QLatin1String("Arabic"))
        return { QStringLiteral("تحويل الترجمات وإعادة تسمية الملفات"),
            QStringLiteral("الوضع الداكن وخط أكبر في قائمة الملفات سيكونان مفيدين.") };
    if (language == QLatin1String("Chinese"))
        return { QStringLiteral("转换字幕和批量重命名文件"), QStringLiteral("希望文件列表支持深色模式和更大的字体。") };
    return { QStringLiteral("Converting subtitles & renaming files"),
        QStringLiteral("A dark mode and a larger font in the file list would help.") };
}

void typeInto(QTextEdit *edit, const QString &text)
{
    edit->setFocus(Qt::OtherFocusReason);
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    edit->setTextCursor(cursor);
}

// Option buttons show a shortened caption when the text is long; the
// accessible name keeps the full text, which is what the submission carries.
QString optionText(const QAbstractButton *button)
{
    return button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
}

} // namespace

AutoReviewer::AutoReviewer(QString language, int stars)
    : m_strLanguage(std::move(language))
    , m_nStars(stars)
{
}

bool AutoReviewer::answer(QDialog *dialog, QString *error)
{
    m_answers = QJsonArray();
    auto *score = dialog->findChild<QAbstractButton *>(QStringLiteral("score_%1").arg(m_nStars));
    if (!score) {
        *error = QStringLiteral("no score button score_%1").arg(m_nStars);
        return false;
    }
    score->click();

    auto *content = dialog->findChild<QWidget *>(QStringLiteral("scrollAreaWidgetContents"));
    if (!content) {
        *error = QStringLiteral("no scrollAreaWidgetContents");
        return false;
    }
    QList<QLabel *> titles = content->findChildren<QLabel *>(QStringLiteral("question_title"));
    std::stable_sort(titles.begin(), titles.end(), [content](const QLabel *a, const QLabel *b) {
        return a->mapTo(content, QPoint()).y() < b->mapTo(content, QPoint()).y();
    });

    const SampleTexts texts = sampleTexts(m_strLanguage);
    for (QLabel *title : qAsConst(titles)) {
        QWidget *row = title->parentWidget();
        const QList<QPushButton *> options = row->findChildren<QPushButton *>(QStringLiteral("option_button"));
        // The first and the last option: a multiple-choice row keeps both, a
        // single-choice row keeps the last, as it would for a user.
        if (!options.isEmpty())
            options.constFirst()->click();
        if (options.size() > 1)
            options.constLast()->click();

        auto *box = row->findChild<QTextEdit *>();
        if (box)
            typeInto(box, options.isEmpty() ? texts.longText : texts.shortText);

        QJsonArray chosen;
        for (const QPushButton *option : options) {
            if (option->isChecked())
                chosen.append(optionText(option));
        }
        m_answers.append(QJsonObject {
            { QStringLiteral("question"), title->text() },
            { QStringLiteral("options"), chosen },
            { QStringLiteral("box_content"), box ? box->toPlainText().trimmed() : QString() },
        });
    }
    // Let style-sheet updates and the Submit rule settle before a screenshot.
    QApplication::processEvents();
    return true;
}

bool AutoReviewer::submit(QDialog *dialog, QString *error) const
{
    auto *button = dialog->findChild<QPushButton *>(QStringLiteral("pushButton_submit"));
    if (!button) {
        *error = QStringLiteral("no pushButton_submit");
        return false;
    }
    // Submit stays enabled (and in the Tab order) while it cannot be used;
    // what assistive tools hear tells whether it can.
    const QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
    if (!button->isEnabled() || (accessible && accessible->state().disabled)) {
        *error = QStringLiteral("Submit stayed unavailable after answering");
        return false;
    }
    button->click();
    return true;
}
