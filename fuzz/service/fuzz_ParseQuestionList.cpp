// libFuzzer target for the configuration reply parser: any bytes, read as the
// reply body, must leave the parser with a consistent list and no crash, and
// whatever the controller's plain reader reads from them must be what the
// document gives.
//
// Configure with clang and -DZRREVIEW_BUILD_FUZZERS=ON, then run for example
// (one command line):
//   LSAN_OPTIONS=suppressions=fuzz/service/lsan.supp:fast_unwind_on_malloc=0
//   fuzz_ParseQuestionList -dict=fuzz/service/reply.dict -max_len=65536
//       CORPUS fuzz/service/seeds feedback-service/tests/data/JSONTestSuite/test_parsing
// Without the slow unwinder the suppression cannot see Qt's frame; add
// -detect_leaks=0 instead for speed (Qt's own leak then grows the process).

#include "service/CCommunication.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cstdint>
#include <cstdlib>

namespace {

bool same(const QuestionInfo &a, const QuestionInfo &b)
{
    if (a.type != b.type || a.required != b.required || a.question != b.question || a.enable_textbox != b.enable_textbox
        || a.box_prompt != b.box_prompt || a.options.size() != b.options.size())
        return false;
    for (int i = 0; i < a.options.size(); ++i) {
        if (a.options.at(i).index != b.options.at(i).index || a.options.at(i).text != b.options.at(i).text)
            return false;
    }
    return true;
}

void comparePlainReader(const QByteArray &bytes)
{
    QVector<QuestionInfo> plain;
    if (!zr_review::CCommunication::ReadPlainQuestionReply(plain, bytes))
        return;
    QJsonParseError error {};
    const QJsonObject root = QJsonDocument::fromJson(bytes, &error).object();
    if (error.error != QJsonParseError::NoError || root.value(QLatin1String("code")).toInt(0) != 1)
        std::abort();
    QVector<QuestionInfo> expected;
    zr_review::CCommunication::ParseQuestionList(expected, root.value(QLatin1String("data")).toArray());
    if (plain.size() != expected.size())
        std::abort();
    for (int i = 0; i < plain.size(); ++i) {
        if (!same(plain.at(i), expected.at(i)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    comparePlainReader(bytes);
    const QString reply = QString::fromUtf8(bytes);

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
