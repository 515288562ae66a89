// The product id from productInfo.xml, the host's product version and the
// install paths.

#include "TestLog.h"
#include "TestMain.h"

#include "CommonData/CLogger.h"
#include "CommonData/InstallPaths.h"
#include "ZRReview.h"
#include "ZRReviewTestAccess.h"

// Checks how the product id is read from an XML file beside the executable, how an id set by the
// host takes its place, how the application version is brought to four numbers, and where the
// installed files are looked for. The data functions supply rows to the test functions of the same
// name, and init clears the file and the remembered id before each row. An id is checked in two
// parts, the return value of getProductPID and the value pid holds afterwards, because the two can
// differ. Log lines are counted from just before a call, so that lines of earlier tests stay out
// of the comparison.
class tst_ProductIdentity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { CLogger::InitLogger(); }
    // Runs before each test function and each data row. Without it a row could pass on the file or
    // the id its predecessor left. The result of the removal is not looked at, since a missing
    // file is the state wanted here.
    void init()
    {
        QFile::remove(GetProductInfoPath());
        ZRReviewTestAccess::forgetProductId();
    }

    // "xml" is the file's whole content, "read" the expected return value and "pid" the id held
    // afterwards. The failing rows expect -1, the value a fresh ZRReview still has when nothing
    // was read.
    void productId_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("pid");

        QTest::addRow("plain number") << QByteArray("<root><ZR_PID>1234</ZR_PID></root>") << true << 1234;
        QTest::addRow("lower-case p") << QByteArray("<root><ZR_PID>p1234</ZR_PID></root>") << true << 1234;
        QTest::addRow("several leading p") << QByteArray("<root><ZR_PID>pp1234</ZR_PID></root>") << true << 1234;
        QTest::addRow("white space around") << QByteArray("<root><ZR_PID>\n  p1234\n</ZR_PID></root>") << true << 1234;
        QTest::addRow("any root name, other elements ignored")
            << QByteArray("<?xml version=\"1.0\"?><product><name>x</name><ZR_PID>77</ZR_PID></product>") << true << 77;
        // The first match decides: 5 is taken and the later 6 neither replaces it nor makes the
        // read fail.
        QTest::addRow("only the first ZR_PID counts")
            << QByteArray("<r><ZR_PID>5</ZR_PID><ZR_PID>6</ZR_PID></r>") << true << 5;
        // 2147483647 is the largest 32-bit int. The "overflows" row below is one more, 2147483648,
        // and has to fail instead of wrapping round to a negative id.
        QTest::addRow("largest id") << QByteArray("<r><ZR_PID>2147483647</ZR_PID></r>") << true << 2147483647;
        // Ids that match no product are not sent: the read fails.
        QTest::addRow("upper-case P is not removed")
            << QByteArray("<root><ZR_PID>P1234</ZR_PID></root>") << false << -1;
        // The element has to be a direct child of the root; the same number one level further down
        // is treated as absent.
        QTest::addRow("nested deeper is not found")
            << QByteArray("<root><group><ZR_PID>1234</ZR_PID></group></root>") << false << -1;
        QTest::addRow("not a number") << QByteArray("<root><ZR_PID>abc</ZR_PID></root>") << false << -1;
        // Only the leading letters are the product's prefix.
        QTest::addRow("p between the digits") << QByteArray("<root><ZR_PID>p1p2p3</ZR_PID></root>") << false << -1;
        QTest::addRow("p after the number") << QByteArray("<root><ZR_PID>1234p</ZR_PID></root>") << false << -1;
        // Nothing is left once the prefix is taken off, which counts as no number and not as zero.
        QTest::addRow("p alone") << QByteArray("<root><ZR_PID>p</ZR_PID></root>") << false << -1;
        QTest::addRow("no element") << QByteArray("<root/>") << false << -1;
        QTest::addRow("empty id") << QByteArray("<root><ZR_PID></ZR_PID></root>") << false << -1;
        QTest::addRow("negative") << QByteArray("<root><ZR_PID>-5</ZR_PID></root>") << false << -1;
        QTest::addRow("zero") << QByteArray("<root><ZR_PID>p0</ZR_PID></root>") << false << -1;
        QTest::addRow("overflows") << QByteArray("<root><ZR_PID>2147483648</ZR_PID></root>") << false << -1;
        QTest::addRow("malformed") << QByteArray("<root><ZR_PID>12</root>") << false << -1;
        // The id 12 is complete before the error comes, yet the read fails: the document has to be
        // well formed up to its end, so a reader may not stop at the first match.
        QTest::addRow("malformed after the id") << QByteArray("<root><ZR_PID>12</ZR_PID><x></root>") << false << -1;
        // A file of zero bytes is still written for this row, so it tests an empty document and
        // not a missing file.
        QTest::addRow("empty file") << QByteArray("") << false << -1;
        // The XML is well formed, so only its size can make it fail: 25 bytes in front, 65536
        // spaces and 7 bytes of closing tag give 65568, past the limit of 65536.
        QTest::addRow("past 64 KiB") << QByteArray("<root><ZR_PID>12</ZR_PID>") + QByteArray(64 * 1024, ' ')
                + QByteArray("</root>")
                                     << false << -1;
    }

    void productId()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, read);
        QFETCH(int, pid);
        zr_test::writeAppFile(QStringLiteral("productInfo.xml"), xml);
        ZRReview review;
        // Taken after the object is made, so that only lines logged by the read itself are
        // compared.
        const int linesBefore = zr_test::logMessages().size();
        QCOMPARE(ZRReviewTestAccess::getProductPID(review), read);
        QCOMPARE(ZRReviewTestAccess::pid(review), pid);
        const QStringList lines = zr_test::logMessages().mid(linesBefore);
        if (read) {
            QVERIFY(lines.isEmpty());
        } else {
            // One failed read gives exactly one line, whatever the cause; a successful one gives
            // none.
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(QLatin1String("Read PID faield: error ")), qPrintable(lines.first()));
            // The cause differs from row to row, so the test asks only that some text follows the
            // fixed prefix.
            QVERIFY(lines.first().size() > int(qstrlen("Read PID faield: error ")));
        }
    }

    // The file is parsed once; a rewrite that keeps its size and time stamp
    // is not seen, a replaced file is.
    void readOnceUntilReplaced()
    {
        // p42 and p43 are equally long, so with the time stamp put back the second file looks like
        // the first and the id stays 42. p4343 is two bytes longer, so the change shows in the
        // size even if both writes fall within one tick of the file clock.
        const QString path = GetProductInfoPath();
        zr_test::writeAppFile(QStringLiteral("productInfo.xml"), "<r><ZR_PID>p42</ZR_PID></r>");
        ZRReview review;
        QVERIFY(ZRReviewTestAccess::getProductPID(review));
        const QDateTime stamp = QFileInfo(path).lastModified();
        zr_test::writeAppFile(QStringLiteral("productInfo.xml"), "<r><ZR_PID>p43</ZR_PID></r>");
        {
            // The time can only be set on an open file, and ReadWrite opens it without emptying
            // it. The inner block closes the file before the next read looks at it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        QVERIFY(ZRReviewTestAccess::getProductPID(review));
        QCOMPARE(ZRReviewTestAccess::pid(review), 42);
        zr_test::writeAppFile(QStringLiteral("productInfo.xml"), "<r><ZR_PID>p4343</ZR_PID></r>");
        QVERIFY(ZRReviewTestAccess::getProductPID(review));
        QCOMPARE(ZRReviewTestAccess::pid(review), 4343);
    }

    // A failed read returns false but leaves the earlier id 42 in place, so callers have to go by
    // the return value and not by the id alone.
    void missingFileKeepsTheId()
    {
        ZRReview review;
        zr_test::writeAppFile(QStringLiteral("productInfo.xml"), "<r><ZR_PID>p42</ZR_PID></r>");
        QVERIFY(ZRReviewTestAccess::getProductPID(review));
        QFile::remove(GetProductInfoPath());
        const int linesBefore = zr_test::logMessages().size();
        QVERIFY(!ZRReviewTestAccess::getProductPID(review));
        QCOMPARE(ZRReviewTestAccess::pid(review), 42);
        QCOMPARE(zr_test::logMessages().mid(linesBefore),
            QStringList { QStringLiteral("Read PID faield: productInfo.xml is not exists!") });
    }

    // An id the host sets in code wins over the file, and works without one;
    // an id no product can have is refused and the file stays the source.
    void hostProductId_data()
    {
        // A null QByteArray in "xml" stands for no file at all. "refused" says whether
        // SetProductId turns the id down; in that case "read" and "pid" are what the file alone
        // gives, so 0 with p42 in the file ends as 42, and -3 without a file ends as -1.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("hostId");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("pid");
        QTest::addColumn<bool>("refused");

        QTest::addRow("wins over the file") << QByteArray("<r><ZR_PID>p42</ZR_PID></r>") << 7 << true << 7 << false;
        QTest::addRow("no file needed") << QByteArray() << 7 << true << 7 << false;
        QTest::addRow("zero refused, the file read")
            << QByteArray("<r><ZR_PID>p42</ZR_PID></r>") << 0 << true << 42 << true;
        QTest::addRow("negative refused, no file") << QByteArray() << -3 << false << -1 << true;
    }

    void hostProductId()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, hostId);
        QFETCH(bool, read);
        QFETCH(int, pid);
        QFETCH(bool, refused);
        // isNull and not isEmpty: only the null array means that no file is written.
        if (!xml.isNull())
            zr_test::writeAppFile(QStringLiteral("productInfo.xml"), xml);
        ZRReview review;
        const int linesBefore = zr_test::logMessages().size();
        review.SetProductId(hostId);
        // Collected before getProductPID runs, because in the row without a file the failed read
        // logs a line of its own, which would spoil the count.
        const QStringList lines = zr_test::logMessages().mid(linesBefore);
        QCOMPARE(lines.size(), refused ? 1 : 0);
        if (refused)
            QCOMPARE(
                lines.first(), QStringLiteral("SetProductId refused: %1 is not a positive product id").arg(hostId));
        QCOMPARE(ZRReviewTestAccess::getProductPID(review), read);
        QCOMPARE(ZRReviewTestAccess::pid(review), pid);
    }

    void productVersion_data()
    {
        QTest::addColumn<QString>("applicationVersion");
        QTest::addColumn<QString>("expected");
        QTest::addRow("four numbers") << QStringLiteral("2.5.0.17") << QStringLiteral("2.5.0.17");
        QTest::addRow("padded to four") << QStringLiteral("2.5") << QStringLiteral("2.5.0.0");
        QTest::addRow("one number") << QStringLiteral("7") << QStringLiteral("7.0.0.0");
        QTest::addRow("suffix ignored") << QStringLiteral("2.5.0.17-beta") << QStringLiteral("2.5.0.17");
        QTest::addRow("more than four") << QStringLiteral("1.2.3.4.5") << QStringLiteral("1.2.3.4");
        QTest::addRow("leading zeros read as decimal") << QStringLiteral("01.002") << QStringLiteral("1.2.0.0");
        QTest::addRow("not starting with a number") << QStringLiteral("beta-2.5") << QString();
        QTest::addRow("no version") << QString() << QString();
    }

    void productVersion()
    {
        QFETCH(QString, applicationVersion);
        QFETCH(QString, expected);
        // The application version belongs to the whole process, so each row sets its own, also the
        // row that wants none.
        QCoreApplication::setApplicationVersion(applicationVersion);
        QCOMPARE(GetProductVersion(QCoreApplication::applicationFilePath()), expected);
        // Only the running executable carries the declared version.
        QCOMPARE(GetProductVersion(QCoreApplication::applicationDirPath() + QStringLiteral("/other")), QString());
    }

    void installPaths()
    {
        // The paths hang on the executable's folder and not on the working directory, and the
        // language name becomes the name of the .ini file unchanged.
        const QString app = QCoreApplication::applicationDirPath();
        QCOMPARE(GetReviewDataPath(), app + QStringLiteral("/ReviewData"));
        QCOMPARE(GetProductInfoPath(), app + QStringLiteral("/productInfo.xml"));
        QCOMPARE(GetLanguageFilePath(QStringLiteral("English")), app + QStringLiteral("/Review/language/English.ini"));
    }
};

// The class is declared in a source file, so the moc output has to be included after it; without
// that its meta object would be missing at link time.
ZR_TEST_GUILESS_MAIN(tst_ProductIdentity)
#include "tst_ProductIdentity.moc"
