#pragma once

#include <QTextEdit>

// A QTextEdit that can paint a placeholder of its own, right to left (against
// the right edge, wrapped at word boundaries), while its document is empty.
// With no own placeholder set it behaves exactly like a QTextEdit.
class CTextEdit : public QTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY(CTextEdit)

public:
    explicit CTextEdit(QWidget *parent = nullptr);
    ~CTextEdit() override;

    // Stores the own placeholder; does not repaint by itself.
    void SetPlaceholder(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_strPlaceholder;
};
