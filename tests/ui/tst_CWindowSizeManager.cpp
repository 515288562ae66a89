/*
 * Checks the process-wide size table through its singleton: a lookup before any fill gives 0, and
 * after a fill each row's key and variant give the expected size. The one instance is shared by
 * both tests and is not emptied between them. The order of the slots therefore matters, since Qt
 * Test runs them as declared and the first lookup row fills the table for the rest of the run.
 */
#include "TestMain.h"

#include "ui/CWindowSizeManager.h"

using zr_review::CWindowSizeManager;

class tst_CWindowSizeManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs first: the table exists but nothing has filled it yet.
    void emptyBeforeFill()
    {
        QCOMPARE(CWindowSizeManager::GetInstance()->GetSize(zr_review::SIZE_CONTENT_TOP_MARGIN, 3), 0);
    }

    void lookup_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("value");
        // The first five rows ask for one key with different variants: 3, 1 and 2 find 28, while 4
        // (binary 100) has no bit in common with 3 (binary 011) and gives 0, as does variant 0.
        QTest::addRow("top margin, all variants") << 0x11100000 << 3 << 28;
        QTest::addRow("variant bit 1 shares a bit") << 0x11100000 << 1 << 28;
        QTest::addRow("variant bit 2 shares a bit") << 0x11100000 << 2 << 28;
        QTest::addRow("variant bit 4 shares none") << 0x11100000 << 4 << 0;
        QTest::addRow("variant 0") << 0x11100000 << 0 << 0;
        QTest::addRow("bottom margin") << 0x11200000 << 3 << 10;
        QTest::addRow("left margin") << 0x11300000 << 3 << 60;
        QTest::addRow("right margin") << 0x11400000 << 3 << 60;
        QTest::addRow("score title spacing") << 0x11510000 << 3 << 16;
        // The key of the row above with its 0x10000 digit cleared: a lookup must match the whole
        // key, not a prefix or a group.
        QTest::addRow("0x11500000 is not a key") << 0x11500000 << 3 << 0;
        QTest::addRow("question list top spacing") << 0x11600000 << 3 << 4;
        QTest::addRow("question title spacing") << 0x11711000 << 3 << 8;
        QTest::addRow("question item spacing") << 0x11720000 << 3 << 16;
        QTest::addRow("question spacing") << 0x11800000 << 3 << 28;
        QTest::addRow("unknown key") << 0 << 3 << 0;
    }

    void lookup()
    {
        QFETCH(int, key);
        QFETCH(int, variant);
        QFETCH(int, value);
        CWindowSizeManager *table = CWindowSizeManager::GetInstance();
        table->InitSizeMap();
        QCOMPARE(table->GetSize(key, variant), value);
        // A second fill leaves the same answers.
        table->InitSizeMap();
        QCOMPARE(table->GetSize(key, variant), value);
    }
};

ZR_TEST_GUILESS_MAIN(tst_CWindowSizeManager)
#include "tst_CWindowSizeManager.moc"
