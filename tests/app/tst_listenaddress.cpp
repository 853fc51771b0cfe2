#include "app/ListenAddress.h"

#include <QTest>

// Where the network device listens: read before the network library is loaded, so every
// form that the server could not take is refused here, with the text in the reason.
class TestListenAddress : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void TestListenAddress::accepted_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("port alone: loopback") << "11111"
                                          << "127.0.0.1" << 11111;
    QTest::newRow("IPv4 address") << "192.168.1.20:11111"
                                  << "192.168.1.20" << 11111;
    QTest::newRow("all interfaces") << "0.0.0.0:32323"
                                    << "0.0.0.0" << 32323;
    QTest::newRow("IPv6 in brackets") << "[::1]:11111"
                                      << "::1" << 11111;
    QTest::newRow("IPv6 link-local with scope") << "[fe80::1%eth0]:11111"
                                                << "fe80::1%eth0" << 11111;
    QTest::newRow("blanks around") << " 65535 "
                                   << "127.0.0.1" << 65535;
}

void TestListenAddress::accepted() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    QString error;
    const auto where = parseListenAddress(text, &error);
    QVERIFY2(where, qPrintable(error));
    QCOMPARE(where->address, address);
    QCOMPARE(int(where->port), port);
}

void TestListenAddress::refused_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("port 0") << "0";
    QTest::newRow("port beyond 65535") << "65536";
    QTest::newRow("host name") << "labpc:11111";
    QTest::newRow("IPv4 out of range") << "256.1.1.1:11111";
    QTest::newRow("IPv4 cut short") << "192.168.1:11111";
    QTest::newRow("IPv6 without brackets") << "::1:11111";
    QTest::newRow("IPv6 with an empty scope") << "[fe80::1%]:11111";
    QTest::newRow("no port") << "127.0.0.1:";
    QTest::newRow("empty") << "";
}

void TestListenAddress::refused() {
    QFETCH(QString, text);
    QString error;
    QVERIFY(!parseListenAddress(text, &error));
    QVERIFY(error.contains(u'\'' + text + u'\''));
}

QTEST_GUILESS_MAIN(TestListenAddress)
#include "tst_listenaddress.moc"
