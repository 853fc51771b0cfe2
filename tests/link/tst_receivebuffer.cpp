#include "Pty.h"
#include "TestMain.h"
#include "link/CommError.h"
#include "link/Protocol.h"
#include "link/SerialComm.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace {

// Every byte value, in a random order, so a piece of the stream tells where it came from.
QByteArray noise(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random{quint32(size)};
    for (char& b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

} // namespace

// The component's receive buffer holds 1024 characters: what arrives while it is full is
// dropped and counted, and reading makes room again. All through a pseudo-terminal.
class TestReceiveBuffer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<SerialComm> m_comm;

    // A full line lets the program take what is waiting before the rest is written.
    bool sendToPort(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_pty->masterFd(), bytes.constData() + done,
                                      std::size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno == EAGAIN)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            else
                return false;
        }
        return true;
    }

private slots:
    void init() {
        m_pty = std::make_unique<Pty>();
        QVERIFY2(m_pty->isOpen(), qPrintable(m_pty->errorString()));
        qputenv("VEK_COM1", QFile::encodeName(m_pty->slavePath()));
        m_comm = std::make_unique<SerialComm>();
        m_comm->setCommPort(1);
        m_comm->setSettings(QString::fromLatin1(protocol::LineSettings));
        m_comm->setPortOpen(true);
    }

    void cleanup() {
        m_comm.reset();
        m_pty.reset();
        qunsetenv("VEK_COM1");
    }

    // Nobody reads while the arrivals come: with no threshold, or with a receive handler
    // that leaves the buffer alone. Every row ends with bytes dropped, which tells when all
    // have been taken in.
    void boundedWhileUnread_data() {
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QList<int>>("arrivals"); // sizes, in order

        QTest::newRow("no threshold, one arrival past the bound") << 0 << QList<int>{1500};
        QTest::newRow("no threshold, arrivals that meet the bound") << 0 << QList<int>{1000, 24, 1};
        QTest::newRow("events not read") << 1 << QList<int>{700, 700};
        QTest::newRow("name block threshold, events not read") << 40 << QList<int>{30, 2000};
        QTest::newRow("a long flood") << 1 << QList<int>{4096, 4096, 4096, 4096};
    }

    void boundedWhileUnread() {
        QFETCH(int, threshold);
        QFETCH(QList<int>, arrivals);

        m_comm->setRThreshold(threshold);
        QSignalSpy events(m_comm.get(), &SerialLink::onComm);
        qint64 dropped = 0;
        connect(m_comm.get(), &SerialComm::bytesDropped, this, [&](int count) {
            QVERIFY(count > 0);
            dropped += count;
        });
        QByteArray sent;
        for (int size : arrivals) {
            const QByteArray arrival = noise(size);
            QVERIFY(sendToPort(arrival));
            sent += arrival;
        }
        const qint64 expectedDrop = sent.size() - 1024;
        QTRY_COMPARE(dropped, expectedDrop);
        QCOMPARE(m_comm->droppedCount(), expectedDrop);
        QCOMPARE(events.isEmpty(), threshold == 0);
        for (const QList<QVariant>& event : events)
            QVERIFY(event.isEmpty());

        QCOMPARE(m_comm->input(), protocol::fromWire(sent.left(1024)));
        QCOMPARE(m_comm->input(), QString());

        // Read once, the buffer takes arrivals again and events come as before.
        m_comm->setRThreshold(1);
        QString next;
        connect(m_comm.get(), &SerialLink::onComm, this, [&] { next += m_comm->input(); });
        QVERIFY(sendToPort("3"));
        QTRY_COMPARE(next, QStringLiteral("3"));
        QCOMPARE(m_comm->droppedCount(), expectedDrop);
    }

    // A handler that reads on every event gets every arrival whole up to 1024 characters;
    // the rest of an arrival is dropped after what was kept, so the stream is accounted for
    // byte by byte.
    void readerGetsArrivalsUpToTheBound() {
        const QByteArray sent = noise(64 * 1024);
        m_comm->setRThreshold(1);
        qsizetype offset = 0;
        qsizetype droppedBefore = 0;
        qsizetype longest = 0;
        bool inOrder = true;
        connect(m_comm.get(), &SerialComm::bytesDropped, this,
                [&](int count) { droppedBefore += count; });
        connect(m_comm.get(), &SerialLink::onComm, this, [&] {
            const QString text = m_comm->input();
            longest = std::max(longest, text.size());
            inOrder = inOrder && text == protocol::fromWire(sent.mid(offset, text.size()));
            offset += text.size() + droppedBefore;
            droppedBefore = 0;
        });
        QVERIFY(sendToPort(sent));
        QTRY_COMPARE(offset, sent.size());
        QVERIFY(inOrder);
        QVERIFY(longest <= 1024);
    }
};

VEK_TEST(TestReceiveBuffer)
#include "tst_receivebuffer.moc"
