// How a text from outside the library stands in a log record: control
// characters and line separators escaped, long texts cut with a marker.

#include "TestMain.h"

#include "CommonData/LogExcerpt.h"

// Feeds single texts to LogExcerpt and compares the whole result, without a process or a log file.
// The rows go from texts that pass unchanged, through characters written as escapes, to lengths
// around kMaxLoggedTextLength, where cutting and escaping meet.
class tst_LogExcerpt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void excerpt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::addRow("plain text unchanged") << QStringLiteral("English 100% %1") << QStringLiteral("English 100% %1");
        QTest::addRow("non-Latin text and emoji unchanged")
            << QStringLiteral("中文 عربي \U0001F600") << QStringLiteral("中文 عربي \U0001F600");
        QTest::addRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("a\\nb");
        QTest::addRow("carriage return") << QStringLiteral("a\r\nb") << QStringLiteral("a\\r\\nb");
        QTest::addRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a\\tb");
        // The length 3 is given because fromUtf16 would otherwise stop at the NUL and the row
        // would test just "a".
        QTest::addRow("NUL does not end the text") << QString::fromUtf16(u"a\0b", 3) << QStringLiteral("a\\u0000b");
        QTest::addRow("escape and other C0")
            << QStringLiteral("\x1b[2J\x01\x1f") << QStringLiteral("\\u001B[2J\\u0001\\u001F");
        QTest::addRow("delete") << QStringLiteral("a\x7f") << QStringLiteral("a\\u007F");
        QTest::addRow("C1, next line among them")
            << QString::fromUtf16(u"a\u0085b\u0080\u009f") << QStringLiteral("a\\u0085b\\u0080\\u009F");
        QTest::addRow("line and paragraph separators")
            << QString::fromUtf16(u"a\u2028b\u2029c") << QStringLiteral("a\\u2028b\\u2029c");
        QTest::addRow("a forged record") << QStringLiteral("x\n 2026-01-01 00:00:00,000 ZRReview submit success!")
                                         << QStringLiteral("x\\n 2026-01-01 00:00:00,000 ZRReview submit success!");

        // Sized from the constant, so the rows at the limit move with it.
        const QString thousand(kMaxLoggedTextLength, QLatin1Char('a'));
        QTest::addRow("at the limit, no marker") << thousand << thousand;
        QTest::addRow("one past the limit")
            << thousand + QLatin1Char('b') << thousand + QStringLiteral("...[1 more characters cut]");
        // The cut counts the text's own characters; their escapes only make
        // the record longer.
        const QString breaks(kMaxLoggedTextLength + 5, QLatin1Char('\n'));
        // Twice as long as the limit once escaped, yet only the 5 source characters beyond the
        // limit count as cut.
        QString escapedBreaks;
        for (int i = 0; i < kMaxLoggedTextLength; ++i)
            escapedBreaks += QStringLiteral("\\n");
        QTest::addRow("escapes count once toward the limit")
            << breaks << escapedBreaks + QStringLiteral("...[5 more characters cut]");
        // One short of the limit, leaving a single free place for the next two rows.
        const QString almost(kMaxLoggedTextLength - 1, QLatin1Char('a'));
        // The emoji takes two UTF-16 units and only one would fit. Half a pair is no valid
        // character, so both go and the marker says 2.
        QTest::addRow("a surrogate pair across the limit goes whole")
            << almost + QStringLiteral("\U0001F600") << almost + QStringLiteral("...[2 more characters cut]");
        // The first line feed takes the last place and is written in full as two characters; the
        // second is the 1 that is cut.
        QTest::addRow("an escape at the limit stays")
            << almost + QStringLiteral("\n\n") << almost + QStringLiteral("\\n...[1 more characters cut]");
    }

    void excerpt()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(LogExcerpt(text), expected);
    }
};

ZR_TEST_GUILESS_MAIN(tst_LogExcerpt)
#include "tst_LogExcerpt.moc"
