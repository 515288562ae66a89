#include "CQuestionItemFactory.h"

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
    case 1:
    case 3:
        if (info.options.isEmpty() && info.enable_textbox == 0)
            return nullptr;
        return new CSelectQuestionItem(info);
    case 2:
        if (info.enable_textbox == 0)
            return nullptr;
        return new CSimpleQuestionItem(info);
    default:
        return nullptr;
    }
}
