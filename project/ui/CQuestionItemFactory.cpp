/*
 * Chooses the row widget for a questionnaire entry by its type, through one shared instance that
 * keeps no state.
 */
#include "CQuestionItemFactory.h"

#include "CommonData/ReviewConstants.h"
#include "ui/CSelectQuestionItem.h"
#include "ui/CSimpleQuestionItem.h"

CQuestionItemFactory *CQuestionItemFactory::GetInstance()
{
    static CQuestionItemFactory instance;
    return &instance;
}

CQuestionItem *CQuestionItemFactory::CreateQuestionItem(const QuestionInfo &info) const
{
    switch (info.type) {
    case zr_review::question_kind::MultipleChoice:
    case zr_review::question_kind::SingleChoice:
        if (info.options.isEmpty() && info.enable_textbox == 0)
            return nullptr;
        return new CSelectQuestionItem(info);
    case zr_review::question_kind::FreeText:
        if (info.enable_textbox == 0)
            return nullptr;
        return new CSimpleQuestionItem(info);
    // The dialog skips a null row and goes on, so an entry of unknown type loses only its own row.
    default:
        return nullptr;
    }
}
