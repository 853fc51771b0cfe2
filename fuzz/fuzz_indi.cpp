// fuzz_indi: arbitrary bytes as an INDI client's stream, through the element reader and on
// into the INDI device on a controller without a wheel, connected with its slot and names in.
// The first byte chooses the size of the pieces the rest arrives in. Checked: the pieces make
// no difference to the elements read or to where reading stops, and after an error nothing
// more is read; the device answers every element without a box, and what it answers and
// publishes is a stream of the elements a device sends (definitions, updates, deletions and
// messages) that Qt's XML reader reads whole, every vector of this device, every state one of
// the four, every slot a whole number from 0 to 5, and no text longer than a message can be.

#include "FuzzLink.h"
#include "NoUser.h"
#include "Require.h"
#include "control/Controller.h"
#include "indi/ElementReader.h"
#include "indi/WheelDevice.h"
#include "stack/ControllerWheel.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <cstdlib>

namespace {

const QString DeviceName = QStringLiteral("VEK Solvane");

struct Device {
    FuzzLink link;
    NoUser user;
    Controller controller{link, user};
    ControllerWheel wheel{controller, nullptr};
    indi::WheelDevice device{wheel, DeviceName};
    QByteArray published;

    Device() {
        controller.formLoad();
        QObject::connect(&device, &indi::WheelDevice::publish,
                         [this](const QString&, const QByteArray& xml) { published += xml; });
    }

    // As the wheel answers a connect: the moves it was on end, the home move ends, the position
    // comes, the names are read, then which filter set is in.
    void connectWheel() {
        if (wheel.state().ready())
            return;
        while (link.portOpen() && link.movesUnderWay() > 0)
            link.arrive("*");
        wheel.disconnectWheel();
        REQUIRE(wheel.connectWheel().ok());
        link.arrive("*");
        controller.tmrGetFilterTimer(); // the poll that the end arms, asked at once
        link.arrive("1");
        QCoreApplication::processEvents(); // the names are asked for as an event of its own
        link.arrive("CLEAR   RED     GREEN   BLUE    DARK    ");
        QCoreApplication::processEvents(); // and the identity after them
        link.arrive("C");
        controller.tmrGetFilterTimer();
        link.arrive("1"); // the connect ends with the answer to the poll the letter arms
        REQUIRE(wheel.state().ready());
    }
};

QList<indi::Element> readInPieces(const QByteArray& stream, qsizetype piece,
                                  indi::ElementReader& reader) {
    QList<indi::Element> elements;
    for (qsizetype at = 0; at < stream.size(); at += piece)
        elements +=
            reader.feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)));
    return elements;
}

// As the driver reads: after an error, on with the rest of the piece. The elements, and how
// many times it read on.
QList<indi::Element> readOnInPieces(const QByteArray& stream, qsizetype piece, int* errors) {
    indi::ElementReader reader;
    QList<indi::Element> elements;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        QByteArrayView rest =
            QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at));
        for (;;) {
            elements += reader.feed(rest);
            if (reader.status() == indi::ElementReader::Status::Reading)
                break;
            REQUIRE(reader.consumed() <= rest.size());
            rest = rest.sliced(reader.consumed());
            reader.readOn();
            ++*errors;
        }
    }
    return elements;
}

void checkVector(const QXmlStreamReader& xml) {
    const QXmlStreamAttributes a = xml.attributes();
    REQUIRE(a.value(QStringLiteral("device")) == DeviceName);
    REQUIRE(!a.value(QStringLiteral("name")).isEmpty());
    const QStringView state = a.value(QStringLiteral("state"));
    if (!xml.name().startsWith(u"del"))
        REQUIRE(state == u"Idle" || state == u"Ok" || state == u"Busy" || state == u"Alert");
    REQUIRE(a.value(QStringLiteral("message")).size() <= 4096);
}

// What a device sends, and nothing else, as a client reads it.
void checkStream(const QByteArray& bytes) {
    static const QStringList sent{"defSwitchVector", "defNumberVector", "defTextVector",
                                  "setSwitchVector", "setNumberVector", "setTextVector",
                                  "delProperty",     "message"};
    QXmlStreamReader xml;
    xml.addData("<stream>" + bytes + "</stream>");
    int depth = 0;
    bool slotValue = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 2)
                REQUIRE(sent.contains(xml.name().toString()));
            if (depth == 2 && xml.name() != u"message")
                checkVector(xml);
            slotValue = depth == 3 &&
                        xml.attributes().value(QStringLiteral("name")) == u"FILTER_SLOT_VALUE";
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            slotValue = false;
        } else if (token == QXmlStreamReader::Characters && slotValue) {
            const int slot = xml.text().toInt();
            REQUIRE(QString::number(slot) == xml.text() && slot >= 0 && slot <= 5);
        }
        REQUIRE(depth <= 3);
    }
    REQUIRE(!xml.hasError());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_indi";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Device wheel;

    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    indi::ElementReader inPieces;
    indi::ElementReader whole;
    const QList<indi::Element> elements = readInPieces(stream, piece, inPieces);
    REQUIRE(elements == whole.feed(stream));
    REQUIRE(inPieces.status() == whole.status());
    if (inPieces.status() != indi::ElementReader::Status::Reading)
        REQUIRE(inPieces.feed("<getProperties/>").isEmpty() && !inPieces.midElement());
    int errorsInPieces = 0;
    int errorsWhole = 0;
    const QList<indi::Element> readOn = readOnInPieces(stream, piece, &errorsInPieces);
    REQUIRE(readOn == readOnInPieces(stream, std::max<qsizetype>(stream.size(), 1), &errorsWhole));
    REQUIRE(errorsInPieces == errorsWhole);
    REQUIRE(readOn.mid(0, elements.size()) == elements);

    wheel.connectWheel();
    wheel.published.clear();
    indi::Interest interest;
    QByteArray answered;
    for (const indi::Element& element : elements)
        answered += wheel.device.take(element, interest);
    checkStream(answered);
    checkStream(wheel.published);
    return 0;
}
