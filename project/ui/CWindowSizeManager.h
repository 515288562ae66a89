#pragma once

#include <QMap>
#include <QObject>

namespace zr_review {

// Size keys of the dialog's fixed layout distances (logical pixels).
enum SizeKey : int {
    SIZE_CONTENT_TOP_MARGIN = 0x11100000,
    SIZE_CONTENT_BOTTOM_MARGIN = 0x11200000,
    SIZE_CONTENT_LEFT_MARGIN = 0x11300000,
    SIZE_CONTENT_RIGHT_MARGIN = 0x11400000,
    SIZE_SCORE_TITLE_SPACING = 0x11510000,
    SIZE_QUESTION_LIST_TOP_SPACING = 0x11600000,
    SIZE_QUESTION_TITLE_SPACING = 0x11711000,
    SIZE_QUESTION_ITEM_SPACING = 0x11720000,
    SIZE_QUESTION_SPACING = 0x11800000,
};

// Every entry is stored under these variant bits and every reader asks with them.
constexpr int SIZE_VARIANT_ALL = 3;

// Process-wide table of the dialog's layout distances, filled once by the
// CReviewManager constructor.
class CWindowSizeManager : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(CWindowSizeManager)

public:
    static CWindowSizeManager *GetInstance();

    void InitSizeMap();
    // 0 for an unknown key or variant bits sharing no bit with the stored ones.
    int GetSize(int key, int variant) const;

private:
    CWindowSizeManager() = default;

    QMap<int, QMap<int, int>> m_mapSize;
};

} // namespace zr_review
