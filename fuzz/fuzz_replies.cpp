// fuzz_replies: arbitrary bytes from the wheel, cut into arbitrary receive events and mixed
// with timer ticks and user commands, through the real controller and the receive buffer of
// the serial component, with scripted boxes and no window. After every event the state is
// checked against what the program can produce.
//
// Input: bytes gather into the current arrival; 0xFF starts a control.
//   FF FF        a literal 0xFF in the arrival
//   FF 00        the arrival gathered so far comes in (one arrival, maybe one receive event)
//   FF 01 02 03  a tick of tmrFlash, tmrGetFilter, tmrCheckLink (only while that timer runs)
//   FF 04        an event other than a receive event
//   FF 06        the completion time passes (only while the beginning of a reply is held)
//   FF 05        the innermost open box closes; the bytes gathered are what was typed into
//                it, and a Yes/No box is answered Yes when they begin with "Y"
//   FF 10+k      user command k of the list below
// Every other control first lets the gathered arrival come in; so does the end of the input.

#include "FuzzLink.h"
#include "Require.h"
#include "control/Controller.h"
#include "control/Toolkit.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr unsigned char Control = 0xFF;
constexpr int MaxBoxDepth = 3;

const std::function<void(Controller&)> intents[] = {
    [](Controller& c) { c.cmdConnectClick(); },
    [](Controller& c) { c.cmdOnButtonClick(); },
    [](Controller& c) { c.cmdOffButtonClick(); },
    [](Controller& c) { c.mnuConnectClick(); },
    [](Controller& c) { c.mnuDisconnectClick(); },
    [](Controller& c) { c.mnuFilterClick(1); },
    [](Controller& c) { c.mnuFilterClick(2); },
    [](Controller& c) { c.mnuFilterClick(3); },
    [](Controller& c) { c.mnuFilterClick(4); },
    [](Controller& c) { c.mnuFilterClick(5); },
    [](Controller& c) { c.cmdNextClick(); },
    [](Controller& c) { c.cmdBackClick(); },
    [](Controller& c) { c.cmdHomeClick(); },
    [](Controller& c) { c.mnuHomeClick(); },
    [](Controller& c) { c.mnuWheelIdClick(); },
    [](Controller& c) { c.mnuReadFilterDataClick(); },
    [](Controller& c) { c.mnuSetupFiltersClick(); },
    [](Controller& c) { c.cmdRenameFiltersClick(); },
    [](Controller& c) { c.cmdDefineFiltersClick(); },
    [](Controller& c) { c.mnuSelectCommPortClick(); },
    [](Controller& c) { c.mnuAboutBoxClick(); },
    [](Controller& c) { c.mnuExitClick(); },
    [](Controller& c) { c.unload(); },
};
constexpr int IntentCount = int(std::size(intents));

// A display text the program can write: the designed and disconnected texts, the blank of a
// flash, "ERROR" with up to two code characters, or the spaced text of a name of at most 8
// characters (each character followed by a blank, then a blank for each missing one).
bool producibleDisplay(QStringView text) {
    if (text.isEmpty() || text == u"  V E K     " || text == u"  VEK")
        return true;
    if (text.startsWith(u"ERROR") && text.size() <= 7)
        return true;
    if (text.size() < 8 || text.size() > 16)
        return false;
    const qsizetype letters = text.size() - 8;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool letter = i < 2 * letters && i % 2 == 0;
        if (!letter && text.at(i) != u' ')
            return false;
    }
    return true;
}

// "n=" and the name.
bool filterCaption(QStringView caption, int n, QStringView name) {
    return caption.size() == name.size() + 2 && caption.at(0) == QChar(u'0' + n) &&
           caption.at(1) == u'=' && caption.sliced(2) == name;
}

class Driver;

class FuzzToolkit : public Toolkit {
public:
    explicit FuzzToolkit(Driver& driver) : m_driver(driver) {}
    void messageBox(const QString& prompt) override;
    int yesNoBox(const QString& prompt) override;
    QString inputBox(const QString& prompt, const QString& title) override;
    void beep() override;
    void reportError(int number, const QString& description) override;
    void endProgram() override {}

private:
    Driver& m_driver;
};

class Driver {
public:
    Driver(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {
        QObject::connect(&m_controller, &Controller::panelChanged, [this] {
            m_shown = m_controller.panel();
            ++m_refreshes;
        });
        m_controller.formLoad();
        check();
    }

    void run() {
        while (step(0) != Step::End) {
        }
        arrive();
        check();
    }

    // The panel is published before each beep: one for each error in what one arrival brought.
    void beeped() { ++m_beeps; }

    // A box is open: events go on until the input closes it.
    QString box() {
        REQUIRE(m_shown == m_controller.panel()); // no box over a panel that is behind
        ++m_boxes;
        if (m_depth >= MaxBoxDepth)
            return {};
        ++m_depth;
        while (step(m_depth) == Step::Continue) {
        }
        --m_depth;
        return protocol::fromWire(std::exchange(m_pending, QByteArray()));
    }

private:
    enum class Step { Continue, CloseBox, End };

    Step step(int depth) {
        if (m_at >= m_size)
            return Step::End;
        const unsigned char byte = m_data[m_at++];
        if (byte != Control || m_at >= m_size) {
            m_pending.append(char(byte));
            return Step::Continue;
        }
        const unsigned char control = m_data[m_at++];
        if (control == Control) {
            m_pending.append(char(Control));
            return Step::Continue;
        }
        if (control == 0x05)
            return depth > 0 ? Step::CloseBox : Step::Continue;
        arrive();
        switch (control) {
        case 0x01:
            if (m_controller.tmrFlash().isActive())
                event([this] { m_controller.tmrFlashTimer(); });
            break;
        case 0x02:
            if (m_controller.tmrGetFilter().isActive())
                event([this] { m_controller.tmrGetFilterTimer(); });
            break;
        case 0x03:
            if (m_controller.tmrCheckLink().isActive())
                event([this] { m_controller.tmrCheckLinkTimer(); });
            break;
        case 0x04:
            event([this] { m_link.otherEvent(SerialLink::EventSend); });
            break;
        case 0x06:
            if (m_controller.line().holding())
                event([this] { m_controller.commCompletion(); });
            break;
        default:
            if (control >= 0x10) {
                const int intent = (control - 0x10) % IntentCount;
                event([this, intent] { intents[intent](m_controller); }, false);
            }
            break;
        }
        return Step::Continue;
    }

    void arrive() {
        if (m_pending.isEmpty())
            return;
        const QByteArray bytes = std::exchange(m_pending, QByteArray());
        event([&] { m_link.arrive(bytes); });
    }

    // One event of the event loop. A reply or a tick that opens no box publishes the panel
    // at most once, and once more before each beep; every event leaves the window showing the
    // panel as it is.
    template <typename Handler> void event(Handler handler, bool oneRefresh = true) {
        const int refreshes = m_refreshes;
        const int boxes = m_boxes;
        const int beeps = m_beeps;
        handler();
        if (oneRefresh && m_boxes == boxes)
            REQUIRE(m_refreshes - refreshes <= 1 + m_beeps - beeps);
        REQUIRE(m_shown == m_controller.panel());
        check();
    }

    void check() const {
        const ControllerState& s = m_controller.state();
        const Panel& p = m_controller.panel();
        REQUIRE(m_link.rThreshold() == 1);
        REQUIRE(s.readingFilterData == m_controller.line().namesAwaited());
        REQUIRE(s.filterNumber >= 0 && s.filterNumber <= protocol::FilterCount);
        REQUIRE(s.wheelId == u"?" ||
                (s.wheelId.size() == 1 && s.wheelId.at(0) >= u'A' && s.wheelId.at(0) <= u'E'));
        const QString& idCaption = p.menus[int(MenuItem::WheelID)].caption;
        REQUIRE(idCaption.size() == 15 && idCaption.startsWith(u"Wheel I.D.= '") &&
                idCaption.at(13) == s.wheelId.at(0) && idCaption.at(14) == u'\'');
        for (int n = 1; n <= protocol::FilterCount; ++n) {
            const QString& name = s.filterNames[n - 1];
            REQUIRE(name.size() <= protocol::NameLength);
            REQUIRE(filterCaption(p.menus[int(filterMenuItem(n))].caption, n, name));
        }
        REQUIRE(producibleDisplay(p.displayText));
        REQUIRE(producibleDisplay(s.savedDisplay));
        // Nothing grows with the length of the input.
        REQUIRE(m_link.held() <= ReceiveBuffer::Capacity);
        // A reply is cut from what one arrival brought and what was held before it.
        REQUIRE(s.replyText.size() <= 2 * ReceiveBuffer::Capacity);
        REQUIRE(s.filterData.size() <= ReceiveBuffer::Capacity);
        REQUIRE(p.replyText == s.replyText || (p.replyText == u"Text1" && s.replyText.isEmpty()));
    }

    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    QByteArray m_pending;
    FuzzLink m_link;
    FuzzToolkit m_toolkit{*this};
    Controller m_controller{m_link, m_toolkit};
    Panel m_shown;
    int m_refreshes = 0;
    int m_boxes = 0;
    int m_beeps = 0;
    int m_depth = 0;
};

void FuzzToolkit::messageBox(const QString&) {
    m_driver.box();
}

int FuzzToolkit::yesNoBox(const QString&) {
    return m_driver.box().startsWith(u'Y') ? AnswerYes : AnswerNo;
}

QString FuzzToolkit::inputBox(const QString&, const QString&) {
    return m_driver.box();
}

void FuzzToolkit::beep() {
    m_driver.beeped();
}

void FuzzToolkit::reportError(int, const QString&) {
    m_driver.box();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    Driver driver(data, size);
    driver.run();
    return 0;
}
