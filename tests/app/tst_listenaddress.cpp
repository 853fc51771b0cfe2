#include "TestMain.h"
#include "app/ListenAddress.h"
#include "text/Printable.h"

#include <QTest>
#include <algorithm>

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

namespace {

// Text with a NUL and Latin-1 letters in it, as the settings file's escapes give it
// (listen=127.0.0.1\0\xff\xff:39556).
QString withNul(const char* before, const char* after) {
    return QString::fromLatin1(before) + QChar(0) + QChar(0xff) + QChar(0xff) +
           QString::fromLatin1(after);
}

} // namespace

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
    // The system's reader stops at a NUL; the whole text is the address, not what precedes it.
    QTest::newRow("NUL after an IPv4 address") << withNul("127.0.0.1", ":39556");
    QTest::newRow("NUL after an IPv6 address") << withNul("[::1", "]:39556");
    QTest::newRow("NUL in a scope") << withNul("[fe80::1%eth0", "]:39556");
    QTest::newRow("found by fuzz_alpaca") << QString::fromUtf8(
        QByteArray::fromBase64("ADIuMS4xLjAAAAAAAAAAAAAAAAAAAAAAAAD/////////AQAAAAAAAAAAAAAAAAAA"
                               "AAAAAAAAAAAAADoxMTE=")
            .mid(1));
}

void TestListenAddress::refused() {
    QFETCH(QString, text);
    QString error;
    QVERIFY(!parseListenAddress(text, &error));
    // The text as it was given, with what a terminal would act on shown as escapes.
    QVERIFY2(error.contains(u'\'' + printable(text) + u'\''), qPrintable(error));
    QVERIFY(std::none_of(error.begin(), error.end(), [](QChar c) { return c.unicode() < 0x20; }));
}

VEK_TEST(TestListenAddress)
#include "tst_listenaddress.moc"
