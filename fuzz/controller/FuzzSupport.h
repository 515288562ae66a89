#pragma once

// What the controller's fuzz targets share: the application object the
// library's paths and widgets need, made once, and a door into the
// controller's private steps.

#include "ZRReview.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>

class ZRReviewTestAccess {
public:
    static void handleReply(ZRReview &review, QNetworkReply *reply) { review.HandleServerDataReply(reply); }
    static bool getProductPID(ZRReview &review) { return review.GetProductPID(); }
    static void forgetProductId() { ZRReview::ForgetProductId(); }
    static bool checkShouldShowDialog(ZRReview &review) { return review.CheckShouldShowDialog(); }
    static int pid(const ZRReview &review) { return review.m_nPID; }
    static const QVector<QuestionInfo> &listInfo(const ZRReview &review) { return review.m_stListInfo; }
    static bool getDataSuccess(const ZRReview &review) { return review.m_bGetDataSuccess; }
};

namespace zr_fuzz {

// One application for the whole run, on the offscreen platform; the library
// reads and writes its files beside the fuzzer's executable.
inline void makeApplication(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    Q_UNUSED(app)
}

inline void writeAppFile(const QString &name, const std::uint8_t *data, std::size_t size)
{
    QFile file(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
}

} // namespace zr_fuzz
