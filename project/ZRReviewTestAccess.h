#pragma once

#include "ZRReview.h"

#include "CommonData/SubmitInfo.h"

// The test suites' door into the controller's private state. The controller
// is not part of the installed interface, and neither is this header.
class ZRReviewTestAccess {
public:
    static bool &getDataSuccess(ZRReview &review) { return review.m_bGetDataSuccess; }
    static QVector<QuestionInfo> &listInfo(ZRReview &review) { return review.m_stListInfo; }
    static bool showDialog(const ZRReview &review) { return review.m_bShowDialog; }
    static int &pid(ZRReview &review) { return review.m_nPID; }
    static int &downloadTimeout(ZRReview &review) { return review.m_nDownloadTimeout; }
    static bool getProductPID(ZRReview &review) { return review.GetProductPID(); }
    static bool checkShouldShowDialog(ZRReview &review) { return review.CheckShouldShowDialog(); }
    static void fillControllerSubmitInfo(const ZRReview &review, SubmitInfo &info)
    {
        review.FillControllerSubmitInfo(info);
    }
    static void submitDataToServer(ZRReview &review, const QString &json) { review.SubmitDataToServer(json); }
    static void postSubmitInfo(ZRReview &review, const SubmitInfo &info) { review.PostSubmitInfo(info); }
    static void forgetProductId() { ZRReview::ForgetProductId(); }
};
