// libFuzzer target for the state file: any bytes as ReviewData, read by the
// show test and written back by a showing, never crash the controller, and
// a showing written is read back.

#include "FuzzSupport.h"

#include "CommonData/InstallPaths.h"
#include "CommonData/ReviewState.h"

#include <QDateTime>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zr_fuzz::makeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zr_fuzz::writeAppFile(QStringLiteral("ReviewData"), data, size);
    ZRReview review;
    review.SetShowDlgInterval(size > 0 ? data[0] % 30 : 0);
    ZRReviewTestAccess::checkShouldShowDialog(review);
    const QString shown = QDateTime::currentDateTime().toString(Qt::ISODate);
    if (WriteReviewState({ { QStringLiteral("LastShowDateTime"), shown }, { QStringLiteral("AlreadySubmit"), false } })
        && ReadReviewState().value(QStringLiteral("LastShowDateTime")).toString() != shown)
        std::abort();
    ForgetUnsavedReviewState();
    return 0;
}
