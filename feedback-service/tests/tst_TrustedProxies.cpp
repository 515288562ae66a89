// Which address a request behind trusted proxies comes from.

#include "http/TrustedProxies.h"

#include <QTest>

// Table-driven checks of how a client address is worked out from the connecting peer and the
// forwarded-for list. The rows expect the header to count only when the peer lies in a trusted
// network, and its entries to be taken from the right, passing over trusted ones until the first
// that is not. Each data method fills the table that Qt Test feeds, row by row, to the test of the
// same name without the _data suffix. Every run builds its own TrustedProxies, so no networks
// carry over between rows.
class tst_TrustedProxies : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clientAddress_data()
    {
        QTest::addColumn<QStringList>("trusted");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("forwardedFor");
        QTest::addColumn<QString>("client");

        const QStringList local { QStringLiteral("127.0.0.1/32"), QStringLiteral("10.0.0.0/8"),
            QStringLiteral("2001:db8::/32") };
        QTest::addRow("untrusted peer: the header is ignored")
            << local << QStringLiteral("192.0.2.1") << QStringLiteral("203.0.113.5") << QStringLiteral("192.0.2.1");
        QTest::addRow("trusted peer without the header")
            << local << QStringLiteral("127.0.0.1") << QString() << QStringLiteral("127.0.0.1");
        QTest::addRow("the entry the proxy added")
            << local << QStringLiteral("127.0.0.1") << QStringLiteral("203.0.113.5") << QStringLiteral("203.0.113.5");
        QTest::addRow("spoofed entries left of the client are ignored")
            << local << QStringLiteral("127.0.0.1") << QStringLiteral("198.51.100.9, 10.1.2.3, 203.0.113.5")
            << QStringLiteral("203.0.113.5");
        QTest::addRow("a chain of trusted proxies")
            << local << QStringLiteral("127.0.0.1") << QStringLiteral("198.51.100.9, 203.0.113.5, 10.1.2.3")
            << QStringLiteral("203.0.113.5");
        QTest::addRow("all entries trusted: the leftmost")
            << local << QStringLiteral("127.0.0.1") << QStringLiteral("10.0.0.7,10.0.0.8")
            << QStringLiteral("10.0.0.7");
        QTest::addRow("garbage behind a trusted entry stops at that entry")
            << local << QStringLiteral("127.0.0.1") << QStringLiteral("<script>, 10.0.0.8")
            << QStringLiteral("10.0.0.8");
        QTest::addRow("garbage as the last entry: the peer")
            << local << QStringLiteral("127.0.0.1") << QStringLiteral("203.0.113.5, unknown")
            << QStringLiteral("127.0.0.1");
        // 2001:db9::1 is just outside the trusted 2001:db8::/32. The result is compared as text,
        // so lower case and the shortened zeros matter.
        QTest::addRow("IPv6 client, canonical form")
            << local << QStringLiteral("127.0.0.1") << QStringLiteral("2001:DB9:0::1") << QStringLiteral("2001:db9::1");
        QTest::addRow("IPv6 in brackets")
            << local << QStringLiteral("127.0.0.1") << QStringLiteral("[2001:db9::2]") << QStringLiteral("2001:db9::2");
        QTest::addRow("trusted IPv6 proxy")
            << local << QStringLiteral("2001:db8::1") << QStringLiteral("2001:db8:5::1, 192.0.2.44")
            << QStringLiteral("192.0.2.44");
        QTest::addRow("IPv4 mapped into IPv6 counts as IPv4")
            << local << QStringLiteral("::ffff:127.0.0.1") << QStringLiteral("::ffff:203.0.113.5")
            << QStringLiteral("203.0.113.5");
        QTest::addRow("outside the prefix")
            << QStringList { QStringLiteral("10.0.0.0/9") } << QStringLiteral("10.200.0.1")
            << QStringLiteral("203.0.113.5") << QStringLiteral("10.200.0.1");
        QTest::addRow("inside an odd prefix")
            << QStringList { QStringLiteral("10.0.0.0/9") } << QStringLiteral("10.127.0.1")
            << QStringLiteral("203.0.113.5") << QStringLiteral("203.0.113.5");
        QTest::addRow("no proxies trusted") << QStringList() << QStringLiteral("127.0.0.1")
                                            << QStringLiteral("203.0.113.5") << QStringLiteral("127.0.0.1");
    }
    void clientAddress()
    {
        QFETCH(QStringList, trusted);
        QFETCH(QString, peer);
        QFETCH(QString, forwardedFor);
        QFETCH(QString, client);
        TrustedProxies proxies;
        // Networks must be added before the lookup; a refused one ends the row here with its error
        // text.
        for (const QString &network : trusted) {
            QString error;
            QVERIFY2(proxies.add(network, &error), qPrintable(error));
        }
        QCOMPARE(QString::fromStdString(proxies.clientAddress(peer.toStdString(), forwardedFor.toStdString())), client);
    }

    void refusedNetworks_data()
    {
        QTest::addColumn<QString>("network");
        QTest::addRow("not an address") << QStringLiteral("proxy.example/8");
        QTest::addRow("prefix too long") << QStringLiteral("10.0.0.0/33");
        QTest::addRow("IPv6 prefix too long") << QStringLiteral("::1/129");
        QTest::addRow("prefix not a number") << QStringLiteral("10.0.0.0/x");
        QTest::addRow("empty") << QString();
    }
    void refusedNetworks()
    {
        QFETCH(QString, network);
        TrustedProxies proxies;
        QString error;
        QVERIFY(!proxies.add(network, &error));
        QVERIFY(!error.isEmpty());
        // A refused network must leave nothing behind, not even a partly parsed entry.
        QVERIFY(proxies.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_TrustedProxies)
#include "tst_TrustedProxies.moc"
