/*
 * Drives the review manager once from a small Qt host and answers through its exit code: 1 if the
 * dialog could show, 2 if nothing named Log lies beside the executable, otherwise 0.
 */
#include <ReviewManager.h>

#include <QApplication>
#include <QFile>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    CReviewManager *review = CReviewManager::GetInstance();
    review->InitData();
    review->SetUseDefaultJudge(true);
    review->SetShowDlgInterval(7);
    review->SetCurrentLanguage(QStringLiteral("English"));
    // Nothing downloaded (no productInfo.xml): the dialog may not show.
    if (review->CanDisplay())
        return 1;
    const QString log = QCoreApplication::applicationDirPath() + QStringLiteral("/Log");
    return QFile::exists(log) ? 0 : 2;
}
