#pragma once

#include "CommonData/QuestionInfo.h"
#include "CommonData/ReviewConstants.h"

#include <QVector>

namespace zr_bench {

// A questionnaire of the shape real ones have: rows cycle through single
// choice, multiple choice with a text box and free text, each choice with four
// options. A row is required when its index is a multiple of requiredEvery;
// with 0 only the first row is.
inline QVector<QuestionInfo> mixedQuestionnaire(int count, int requiredEvery)
{
    namespace kind = zr_review::question_kind;
    QVector<QuestionInfo> list;
    for (int i = 0; i < count; ++i) {
        QuestionInfo info;
        info.question = QStringLiteral("Question %1: how do you like this part of the product?").arg(i + 1);
        const bool required = requiredEvery > 0 ? i % requiredEvery == 0 : i == 0;
        info.required = required ? 1 : 0;
        switch (i % 3) {
        case 0:
            info.type = kind::SingleChoice;
            break;
        case 1:
            info.type = kind::MultipleChoice;
            info.enable_textbox = 1;
            info.box_prompt = QStringLiteral("Something else");
            break;
        default:
            info.type = kind::FreeText;
            info.enable_textbox = 1;
            info.box_prompt = QStringLiteral("Tell us more");
            break;
        }
        if (info.type != kind::FreeText) {
            for (int o = 0; o < 4; ++o)
                info.options.append({ o, QStringLiteral("Option number %1").arg(o + 1) });
        }
        list.append(info);
    }
    return list;
}

} // namespace zr_bench
