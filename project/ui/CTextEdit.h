#pragma once

#include <QTextEdit>

// A QTextEdit that can paint a placeholder of its own, right to left (against
// the right edge, wrapped at word boundaries), while its document is empty,
// and that can take at most a given number of UTF-16 units. With no own
// placeholder and no limit set it behaves exactly like a QTextEdit.
//
// The limit cuts what a paste, a drop, a key or an input method would insert
// before it reaches the document, at a whole character (a surrogate pair is
// never split), so a paste of any size costs what the limit's worth costs.
// With a limit only plain text is taken from pastes and drops. Text set by
// code (setPlainText and the like) is not cut.
class CTextEdit : public QTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY(CTextEdit)

public:
    explicit CTextEdit(QWidget *parent = nullptr);
    ~CTextEdit() override;

    // Stores the own placeholder; does not repaint by itself.
    void SetPlaceholder(const QString &text);
    // Longest text the user can enter, in UTF-16 units; 0 (the default) or
    // less means no limit. Does not cut text already there.
    void SetMaxLength(int units);
    int GetMaxLength() const { return m_nMaxLength; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    // Units that can still be inserted when the selection and `replaced`
    // further units of the text are replaced by the insertion.
    int RoomLeft(int replaced = 0) const;

    QString m_strPlaceholder;
    int m_nMaxLength = 0;
};
