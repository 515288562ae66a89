// libFuzzer target for the configuration reply parser: any bytes, read as the
// reply body, must leave the parser with a consistent list and no crash.
//
// Configure with clang and -DZRREVIEW_BUILD_FUZZERS=ON, then run for example
// (one command line):
//   LSAN_OPTIONS=suppressions=fuzz/service/lsan.supp:fast_unwind_on_malloc=0
//   fuzz_ParseQuestionList -dict=fuzz/service/reply.dict -max_len=65536
//       CORPUS fuzz/service/seeds feedback-service/tests/data/JSONTestSuite/test_parsing
// Without the slow unwinder the suppression cannot see Qt's frame; add
// -detect_leaks=0 instead for speed (Qt's own leak then grows the process).

#include "service/CCommunication.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));

    QVector<QuestionInfo> list;
    zr_review::CCommunication::ParseQuestionList(list, reply);
    for (const QuestionInfo &question : qAsConst(list)) {
        for (int j = 0; j < question.options.size(); ++j) {
            if (question.options.at(j).index != j)
                std::abort();
        }
    }

    // The parser appends and never clears: a second pass doubles the list.
    const int first = list.size();
    zr_review::CCommunication::ParseQuestionList(list, reply);
    if (list.size() != 2 * first)
        std::abort();
    return 0;
}
