/*
 * Lays items out in rows, starting a new row when the next item no longer fits, and mirrors the
 * rows for right-to-left languages. Both setGeometry and heightForWidth run layoutItems, the
 * second without moving anything, so the height promised to the parent is the height the placement
 * uses. Spacing is settled in steps: the constructor's value, then the parent's, then the style's
 * for each item.
 */
#include "CFlowLayout.h"

#include "CommonData/CurrentLanguage.h"

#include <QApplication>
#include <QWidget>

namespace {

// Spacing between two push buttons as the item's style gives it. An item
// without a widget (a spacer) asks the application style instead.
int itemStyleSpacing(QLayoutItem *item, Qt::Orientation orientation)
{
    QWidget *widget = item->widget();
    QStyle *style = widget ? widget->style() : QApplication::style();
    if (!style)
        return 0;
    return style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, orientation);
}

} // namespace

CFlowLayout::CFlowLayout(int margin, int hSpacing, int vSpacing)
    : m_nHSpace(hSpacing)
    , m_nVSpace(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

CFlowLayout::~CFlowLayout()
{
    // Deletes the items only; their widgets belong to the parent widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

int CFlowLayout::horizontalSpacing() const
{
    if (m_nHSpace >= 0)
        return m_nHSpace;
    // A negative constructor value means "not set"; the parent is asked on each call, so a changed
    // style takes effect at the next layout pass.
    return defaultSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int CFlowLayout::verticalSpacing() const
{
    if (m_nVSpace >= 0)
        return m_nVSpace;
    return defaultSpacing(QStyle::PM_LayoutVerticalSpacing);
}

void CFlowLayout::addItem(QLayoutItem *item)
{
    m_itemList.append(item);
}

QLayoutItem *CFlowLayout::itemAt(int index) const
{
    // An index out of range gives null, which is how Qt's walk over a layout's items finds the
    // end.
    return m_itemList.value(index, nullptr);
}

// Hands the item over to the caller, who must delete it; the null for a bad index also ends the
// destructor's loop.
QLayoutItem *CFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_itemList.size())
        return nullptr;
    return m_itemList.takeAt(index);
}

int CFlowLayout::count() const
{
    return m_itemList.size();
}

QSize CFlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize CFlowLayout::minimumSize() const
{
    QSize size(-1, -1);
    for (const QLayoutItem *item : m_itemList)
        size = size.expandedTo(item->minimumSize());
    const int margin = uniformMargin();
    // With margins of 10, items of 80x24 and 60x30 give 80x30 and so 100x50: room for the widest
    // and the tallest item, not for a whole row.
    return size + QSize(2 * margin, 2 * margin);
}

Qt::Orientations CFlowLayout::expandingDirections() const
{
    return {};
}

void CFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    layoutItems(rect, false);
}

bool CFlowLayout::hasHeightForWidth() const
{
    return true;
}

int CFlowLayout::heightForWidth(int width) const
{
    return layoutItems(QRect(0, 0, width, 0), true);
}

// Example with no margins, width 200, spacing 10 and three items of 80x24: the first two start at
// 0 and 90, the third would end at 260 and wraps to y = 34, so the height is 58. Right to left
// they start at 120, 30 and, wrapped, 120.
int CFlowLayout::layoutItems(const QRect &rect, bool testOnly) const
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    getContentsMargins(&left, &top, &right, &bottom);
    const QRect area = rect.adjusted(left, top, -right, -bottom);
    const bool rightToLeft = IsRightToLeftLanguage(GetCurrentLanguage());

    // QRect::right() is the last column inside, so one is added to get the edge from which widths
    // are subtracted.
    int x = rightToLeft ? area.right() + 1 : area.x();
    int y = area.y();
    int lineHeight = 0;

    for (QLayoutItem *item : m_itemList) {
        int spaceX = horizontalSpacing();
        int spaceY = verticalSpacing();
        if (spaceX == -1)
            spaceX = itemStyleSpacing(item, Qt::Horizontal);
        if (spaceY == -1)
            spaceY = itemStyleSpacing(item, Qt::Vertical);

        const QSize hint = item->sizeHint();
        const int w = hint.width();
        const int h = hint.height();

        if (rightToLeft) {
            x -= w;
            // An item starting exactly on the first column still fits.
            if (x < area.x() && lineHeight > 0) {
                x = area.right() + 1 - w;
                y += lineHeight + spaceY;
                lineHeight = 0;
            }
            if (!testOnly)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x -= spaceX;
        } else {
            int nextX = x + w + spaceX;
            // An item whose last pixel would fall on the last column wraps.
            if (x + w > area.right() && lineHeight > 0) {
                x = area.x();
                y += lineHeight + spaceY;
                nextX = x + w + spaceX;
                lineHeight = 0;
            }
            if (!testOnly)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x = nextX;
        }
        lineHeight = qMax(lineHeight, h);
    }
    // The top margin is already in y through the area, so only the bottom one is added;
    // subtracting rect.y() makes the result independent of the position.
    return y + lineHeight - rect.y() + bottom;
}

int CFlowLayout::defaultSpacing(QStyle::PixelMetric metric) const
{
    QObject *owner = parent();
    // Still -1 without a parent, which makes layoutItems ask the style for each item.
    if (!owner)
        return -1;
    if (owner->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(owner);
        return widget->style()->pixelMetric(metric, nullptr, widget);
    }
    return static_cast<QLayout *>(owner)->spacing();
}

int CFlowLayout::uniformMargin() const
{
    // What QLayout::margin() reported: the margin when all four agree, else -1.
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    getContentsMargins(&left, &top, &right, &bottom);
    return (left == top && top == right && right == bottom) ? left : -1;
}
