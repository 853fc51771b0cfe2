#include "Bench.h"
#include "SetupPageClient.h"
#include "Sites.h"
#include "TestMain.h"
#include "keeping/FocusOffsets.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>

// What the setup pages store, as the wheel simulator and the offsets file see it.
class TestSetupEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void offsetsServedForTheWheelInPlace();
    void namesStoredOnTheWheel();
};

namespace {

using setuppage::DevicePage;
using setuppage::namesForm;
using setuppage::offsetsForm;
using setuppage::outcomeLine;
using setuppage::RawReply;
using setuppage::request;
using setuppage::send;

// A folder of the bench's own for the offsets file, made before the program that keeps them.
struct OffsetsFolder {
    QTemporaryDir dir;
    QString offsetsPath() const { return dir.filePath(QStringLiteral("wheel.offsets.json")); }
};

// The panel, the wheel simulator, an offsets file of the test's own and the server.
struct SetupBench : OffsetsFolder, OnBench, SetupSite {
    // The offsets file as another program that shares it reads and writes it.
    FocusOffsets offsets;

    explicit SetupBench(WheelOptions options = {},
                        const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : OnBench(std::move(options), false, {}, WheelStack::Files{offsetsPath(), QString()}),
          SetupSite(wheel, panel.pty.slavePath(), address), offsets(offsetsPath()) {}
};

} // namespace

// The wheel says it is wheel C when it connects: FocusOffsets is wheel C's, another wheel's
// offsets stay apart, and both are in the file.
void TestSetupEndToEnd::offsetsServedForTheWheelInPlace() {
    WheelOptions options;
    options.identity = QChar(u'C');
    SetupBench b(options);
    b.connectWheel();
    QCOMPARE(b.focusOffsets(), QJsonValue(QJsonArray{0, 0, 0, 0, 0}));
    for (const auto& [wheel, offsets] :
         {std::pair{"A", QStringList{"9", "9", "9", "9", "9"}},
          std::pair{"C", QStringList{"120", "-40", "+7", "100000", "-100000"}}}) {
        const RawReply r =
            send(b, request("POST", DevicePage, b.here(), {}, offsetsForm(wheel, offsets)));
        QCOMPARE(r.status, 200);
        QVERIFY2(outcomeLine(r.body).contains("class=\"done\""), r.body.constData());
    }
    QCOMPARE(b.focusOffsets(), QJsonValue(QJsonArray{120, -40, 7, 100000, -100000}));
    QCOMPARE(FocusOffsets(b.offsets.path()).of(QStringLiteral("A")),
             (FocusOffsets::Set{9, 9, 9, 9, 9}));
}

// As Send Filter Data stores them: capitals letter by letter, cut to eight, the load command
// of the wheel's identity, the home move; the page's answer names what the wheel holds.
void TestSetupEndToEnd::namesStoredOnTheWheel() {
    SetupBench b;
    const QByteArray form = namesForm({"clear", "\u00DFeta", "", "<oiii>", "luminance"});
    RawReply r = send(b, request("POST", DevicePage, b.here(), {}, form));
    QCOMPARE(r.status, 409);
    QVERIFY2(outcomeLine(r.body).contains("not connected"), r.body.constData());
    QVERIFY(b.panel.heard().isEmpty());
    b.connectWheel();
    r = send(b, request("POST", DevicePage, b.here(), {}, form));
    QCOMPARE(r.status, 200);
    QVERIFY2(outcomeLine(r.body).contains(
                 "Names sent to the wheel: CLEAR, \u00DFETA, , &lt;OIII&gt;, LUMINANC."),
             outcomeLine(r.body).constData());
    const protocol::FilterNames stored{"CLEAR   ", "\u00DFETA    ", "        ", "<OIII>  ",
                                       "LUMINANC"};
    QTRY_COMPARE(b.panel.wheel->names(), stored);
    QVERIFY(b.panel.heard().contains(QStringLiteral("WLOADA")));
}

VEK_TEST(TestSetupEndToEnd)
#include "tst_setupendtoend.moc"
