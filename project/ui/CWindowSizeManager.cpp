/*
 * Keeps layout distances in a two-level map, size key first, variant bits second. InitSizeMap must
 * run before GetSize, which otherwise returns 0 for every key.
 */
#include "CWindowSizeManager.h"

namespace zr_review {

CWindowSizeManager *CWindowSizeManager::GetInstance()
{
    static CWindowSizeManager instance;
    return &instance;
}

void CWindowSizeManager::InitSizeMap()
{
    const struct {
        int key;
        int value;
    } entries[] = {
        { SIZE_CONTENT_TOP_MARGIN, 28 },
        { SIZE_CONTENT_BOTTOM_MARGIN, 10 },
        { SIZE_CONTENT_LEFT_MARGIN, 60 },
        { SIZE_CONTENT_RIGHT_MARGIN, 60 },
        { SIZE_SCORE_TITLE_SPACING, 16 },
        { SIZE_QUESTION_LIST_TOP_SPACING, 4 },
        { SIZE_QUESTION_TITLE_SPACING, 8 },
        { SIZE_QUESTION_ITEM_SPACING, 16 },
        { SIZE_QUESTION_SPACING, 28 },
    };
    for (const auto &entry : entries)
        m_mapSize[entry.key][SIZE_VARIANT_ALL] = entry.value;
}

int CWindowSizeManager::GetSize(int key, int variant) const
{
    const auto found = m_mapSize.constFind(key);
    if (found == m_mapSize.constEnd())
        return 0;
    // Any shared bit matches: a value stored under 3 answers variants 1, 2 and 3, but not 4. QMap
    // iterates in ascending order, so the lowest matching key wins.
    for (auto it = found->constBegin(); it != found->constEnd(); ++it) {
        if (it.key() & variant)
            return it.value();
    }
    return 0;
}

} // namespace zr_review
