/*
 * Passes the demo host's fixed settings to the review library and supplies the values behind them.
 * configure() sets everything on the shared CReviewManager, while productId() reads the id from an
 * XML file beside the executable.
 */
#include "ReviewSetup.h"

#include <ReviewManager.h>

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QXmlStreamReader>

void ReviewSetup::configure(const QString &language)
{
    CReviewManager *review = CReviewManager::GetInstance();
    review->InitData();
    review->SetUseDefaultJudge(true);
    review->SetShowDlgInterval(showIntervalDays);
    review->SetUserEmail(account());
    review->SetDeviceInfo(device());
    review->SetTitleText(title(language));
    review->SetReviewTimeout(submitTimeoutMs);
    review->SetShowCloseBtn(true);
    // Feedback the service could not take now is posted again next start.
    review->SetKeepUnsentFeedback(true);
    // The service counts the dialogs shown against those answered.
    review->SetReportReviewOutcome(true);
    review->SetPropertyData(254, otherInfo());
    // Stays last: a download started by the language then finds all the settings above in place.
    review->SetCurrentLanguage(language);
}

int ReviewSetup::productId()
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/productInfo.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QXmlStreamReader xml(&file);
    // The first call enters the root element; the loop then visits its direct children.
    if (!xml.readNextStartElement())
        return -1;
    while (xml.readNextStartElement()) {
        // "p1234" becomes 1234. Text that is no number gives 0, not -1.
        if (xml.name() == QLatin1String("ZR_PID"))
            return xml.readElementText().remove(QLatin1Char('p')).toInt();
        // Without the skip the reader would descend into this child, and the child's end tag would
        // finish the loop early.
        xml.skipCurrentElement();
    }
    return -1;
}

QString ReviewSetup::account()
{
    return QStringLiteral("demo.user@example.com");
}

QString ReviewSetup::device()
{
    return QStringLiteral("%1; %2; Qt %3")
        .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()));
}

QString ReviewSetup::otherInfo()
{
    return QStringLiteral("zrreview-demo-host");
}

QString ReviewSetup::title(const QString &language)
{
    // Language names are matched exactly, including case; the others fall through to English.
    if (language == QLatin1String("German"))
        return QStringLiteral("Wie gefällt Ihnen ZRReview Demo?");
    if (language == QLatin1String("Arabic"))
        return QStringLiteral("ما رأيك في ZRReview Demo؟");
    if (language == QLatin1String("Chinese"))
        return QStringLiteral("您觉得 ZRReview Demo 怎么样？");
    return QStringLiteral("How do you like ZRReview Demo?");
}
