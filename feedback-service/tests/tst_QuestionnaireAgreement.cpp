// The service and the library read questionnaires by one set of rules: what
// the publishing endpoint accepts, the library shows whole (every question
// with its row), at the limits and beyond them; what the library would
// refuse or show only in part, the endpoint refuses.

#include "ServiceInstance.h"

#include "CommonData/ReviewConstants.h"
#include "service/CCommunication.h"
#include "ui/CQuestionItem.h"
#include "ui/CQuestionItemFactory.h"
#include "ui/CWindowSizeManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

namespace limit = zr_review::questionnaire_limit;

// The options are runs of one letter each, "aaaaaaaaaa", "bbbbbbbbbb" and so on; i % 26 keeps the
// letter within a to z, so the 27th option repeats the first. With 0 options the array is present
// but empty, and no text box is enabled.
QJsonObject choice(int options, int textLength = 10)
{
    QJsonArray texts;
    for (int i = 0; i < options; ++i)
        texts.append(QString(textLength, QLatin1Char('a' + i % 26)));
    return QJsonObject { { QStringLiteral("type"), zr_review::question_kind::SingleChoice },
        { QStringLiteral("question"), QStringLiteral("Pick one") }, { QStringLiteral("options"), texts } };
}

// Works on its own copy, so one base question serves several rows. insert() replaces a key that is
// already there, which lets a row override "options" or "type" as well as add "box_prompt".
QJsonObject withMember(QJsonObject question, const QString &key, const QJsonValue &value)
{
    question.insert(key, value);
    return question;
}

QByteArray publication(const QJsonArray &questions)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("data"), questions } }).toJson(QJsonDocument::Compact);
}

// The questionnaire as the library takes a configuration reply: refused as
// a whole beyond its limits, else one row per question it can show.
bool libraryShowsWhole(const QByteArray &reply, int *questions)
{
    // The count is handed out before the limits are checked, so the caller gets it for a refused
    // list too. An empty list counts as not shown, which is what the "no question" row relies on.
    QVector<QuestionInfo> list;
    zr_review::CCommunication::ParseQuestionList(list, QString::fromUtf8(reply));
    *questions = list.size();
    if (list.isEmpty() || !zr_review::CCommunication::CheckQuestionLimits(list).isEmpty())
        return false;
    for (const QuestionInfo &info : list) {
        // The row is made just to see whether the factory can make one; the unique_ptr deletes it
        // again at the end of each pass.
        const std::unique_ptr<CQuestionItem> row(CQuestionItemFactory::GetInstance()->CreateQuestionItem(info));
        if (!row)
            return false;
    }
    return true;
}

} // namespace

class tst_QuestionnaireAgreement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Done once, ahead of the data rows, because libraryShowsWhole() goes on to create
        // question items.
        zr_review::CWindowSizeManager::GetInstance()->InitSizeMap();
        QVERIFY(m_dir.isValid());
        // One service answers every row. "rules" is the token that publishedIsShown() sends back
        // as its bearer token when it publishes.
        m_service = std::make_unique<ServiceInstance>(
            m_dir.filePath(QStringLiteral("agreement.db")), m_dir.filePath(QStringLiteral("agreement.log")), "rules");
        QString error;
        QVERIFY2(m_service->start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // The pointer is still null when initTestCase() gave up on the temporary directory, since
        // a failed QVERIFY returns at once.
        if (m_service)
            QCOMPARE(m_service->stop(), 0);
    }

    void publishedIsShown_data()
    {
        QTest::addColumn<QJsonArray>("questions");
        QTest::addColumn<bool>("accepted");

        const QString longest(limit::MaxTextLength, QLatin1Char('x'));
        const QString tooLong(limit::MaxTextLength + 1, QLatin1Char('x'));
        // Units as the library counts them: an emoji is two.
        QString emoji;
        // Each pass adds one surrogate pair, so with a limit of 200, say, 100 emoji would fill it
        // exactly. This needs an even limit: with an odd one the text would end a unit short, and
        // the row that appends an "x" would still fit.
        for (int i = 0; i < limit::MaxTextLength / 2; ++i)
            emoji += QString::fromUtf8("\xF0\x9F\x98\x80");

        // Each limit on its own: all of them together would pass the 64 KiB
        // that a request body may take.
        QJsonArray most;
        // One option of one letter keeps each question small, so that the number of questions is
        // what gets tested and not the size of the body.
        for (int i = 0; i < limit::MaxQuestions; ++i)
            most.append(choice(1, 1));
        QJsonArray tooMany = most;
        tooMany.append(choice(1, 1));
        const QJsonObject longestTexts = withMember(
            withMember(withMember(choice(limit::MaxOptions, limit::MaxTextLength), QStringLiteral("question"), longest),
                QStringLiteral("box_prompt"), longest),
            QStringLiteral("enable_textbox"), 1);

        const QJsonObject freeText { { QStringLiteral("type"), zr_review::question_kind::FreeText },
            { QStringLiteral("question"), QStringLiteral("Why?") }, { QStringLiteral("enable_textbox"), 1 } };
        // Has no "options" at all, yet is accepted because its text box gives the user something
        // to fill in; choice(0) below has neither and is refused.
        const QJsonObject boxOnly { { QStringLiteral("type"), zr_review::question_kind::MultipleChoice },
            { QStringLiteral("question"), QStringLiteral("Anything?") }, { QStringLiteral("enable_textbox"), 1 } };

        QTest::addRow("most questions") << most << true;
        QTest::addRow("most options, longest texts") << QJsonArray { longestTexts } << true;
        QTest::addRow("every kind") << QJsonArray { choice(2), boxOnly, freeText } << true;
        QTest::addRow("texts of emoji at the limit")
            << QJsonArray { withMember(choice(1), QStringLiteral("options"), QJsonArray { emoji }) } << true;
        QTest::addRow("one question more") << tooMany << false;
        QTest::addRow("one option more") << QJsonArray { choice(limit::MaxOptions + 1) } << false;
        QTest::addRow("100 options, as many as a submission may carry") << QJsonArray { choice(100) } << false;
        QTest::addRow("question one unit too long")
            << QJsonArray { withMember(choice(1), QStringLiteral("question"), tooLong) } << false;
        QTest::addRow("option one unit too long") << QJsonArray { choice(1, limit::MaxTextLength + 1) } << false;
        QTest::addRow("prompt one unit too long")
            << QJsonArray { withMember(choice(1), QStringLiteral("box_prompt"), tooLong) } << false;
        QTest::addRow("emoji text one unit too long")
            << QJsonArray { withMember(choice(1), QStringLiteral("options"), QJsonArray { emoji + QLatin1Char('x') }) }
            << false;
        // A good question stands ahead of the bad one: a single unusable question refuses the
        // whole publication.
        QTest::addRow("free text without its box")
            << QJsonArray { choice(1), withMember(freeText, QStringLiteral("enable_textbox"), 0) } << false;
        QTest::addRow("choice without options or box") << QJsonArray { choice(0) } << false;
        QTest::addRow("unknown kind") << QJsonArray { withMember(choice(1), QStringLiteral("type"), 4) } << false;
        QTest::addRow("no question") << QJsonArray {} << false;
    }

    // Both ways: a publication the endpoint accepts is served and shown
    // whole by the library; one it refuses is one the library would not
    // show whole.
    void publishedIsShown()
    {
        QFETCH(QJsonArray, questions);
        QFETCH(bool, accepted);
        // Each row publishes under a product of its own, from 5001 on, so what is served later
        // can't come from an earlier row.
        const std::string target = "/v2/questionnaires/" + std::to_string(++m_product) + "/English";
        const ServiceInstance::Reply published
            = m_service->put(target, publication(questions), { { "Authorization", "Bearer rules" } });
        QCOMPARE(published.status, accepted ? 200 : 400);

        int shown = 0;
        // Goes to the library without passing through the service, so its verdict is also tested
        // on questionnaires that the endpoint refuses and therefore doesn't serve.
        const QByteArray direct
            = QJsonDocument(QJsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("data"), questions } })
                  .toJson(QJsonDocument::Compact);
        QCOMPARE(libraryShowsWhole(direct, &shown), accepted);
        if (!accepted)
            return;

        const ServiceInstance::Reply served
            = m_service->get("/v2/getFeedbackConfig?pid=" + std::to_string(m_product) + "&lang=English");
        QCOMPARE(served.status, 200);
        QVERIFY(libraryShowsWhole(served.body, &shown));
        // libraryShowsWhole() judges just the questions that were parsed. Comparing the count with
        // what was published catches a question dropped on the way.
        QCOMPARE(shown, questions.size());
    }

private:
    // Declared before m_service and so destroyed after it: the directory outlives the service that
    // keeps its database and log there.
    QTemporaryDir m_dir;
    std::unique_ptr<ServiceInstance> m_service;
    int m_product = 5000;
};

// Creates a full application object rather than a core one, since the question items come from the
// ui code.
QTEST_MAIN(tst_QuestionnaireAgreement)
#include "tst_QuestionnaireAgreement.moc"
