// libFuzzer target for productInfo.xml: any bytes give either no id (the read
// fails) or a positive one, and never a crash.

#include "FuzzSupport.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zr_fuzz::makeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    zr_fuzz::writeAppFile(QStringLiteral("productInfo.xml"), data, size);
    ZRReviewTestAccess::forgetProductId();
    ZRReview review;
    if (ZRReviewTestAccess::getProductPID(review) && ZRReviewTestAccess::pid(review) <= 0)
        std::abort();
    return 0;
}
