#pragma once

#include "CommonData/QuestionInfo.h"

class CQuestionItem;

// Makes the question row for a questionnaire entry, without parent, or none:
// type 1 (multiple choice) and 3 (single choice) make a CSelectQuestionItem
// when the entry has options or a text box; type 2 makes a CSimpleQuestionItem
// when it has a text box; anything else makes no row.
class CQuestionItemFactory {
public:
    static CQuestionItemFactory *GetInstance();

    CQuestionItem *CreateQuestionItem(const QuestionInfo &info) const;

private:
    CQuestionItemFactory() = default;
    Q_DISABLE_COPY(CQuestionItemFactory)
};
