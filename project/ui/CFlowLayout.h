#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

// Places its items one after another in lines that wrap at the available
// width: left to right, or right to left while the current language is
// "Arabic" (read again at every placement). Answers height for width, so a
// parent grows taller when it is given less width. A negative spacing selects
// the parent's default; the layout owns its items.
class CFlowLayout : public QLayout {
public:
    CFlowLayout(int margin, int hSpacing, int vSpacing);
    ~CFlowLayout() override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect &rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

private:
    Q_DISABLE_COPY(CFlowLayout)

    int layoutItems(const QRect &rect, bool testOnly) const;
    int defaultSpacing(QStyle::PixelMetric metric) const;
    int uniformMargin() const;

    QList<QLayoutItem *> m_itemList;
    int m_nHSpace;
    int m_nVSpace;
};
