#pragma once

#include "IntervalTimer.h"
#include "Panel.h"
#include "Sequencer.h"
#include "Toolkit.h"
#include "WatchedToolkit.h"
#include "link/Conversation.h"
#include "link/Protocol.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class CommError;
class SerialLink;

// Everything one run of the program knows. Nothing is kept between runs.
struct ControllerState {
    bool connected = false;
    bool linkActive = false;
    qint16 commPortNumber = 0;
    qint16 oldCommPort = 0;
    qint16 filterNumber = 0;
    QString replyText;
    QString filterData;
    QString sendData;
    QString wheelId;
    protocol::FilterNames filterNames;
    QString savedDisplay;
    bool flashOn = false;
    bool readingFilterData = false;
    bool setupMode = false;
};

// Each letter of the first eight positions followed by a blank; missing positions give a
// blank of their own, so the result is always 16 characters for names of 8 or more.
QString spaceLetters(const QString& text);

// The controller of the hand panel: holds the state of a run, talks to the wheel through
// the serial link and to the user through the toolkit's boxes, and publishes what the
// window shows as a Panel. Handlers are named after the control and event that call them.
//
// It is the one that leads every exchange with the wheel. The handlers are the window's way
// in; the exchanges that span several handlers, for every other front-end, are its
// sequencer's (Sequencer), which it tells, in order, what each handler did, and which runs its
// public steps below, without the window's boxes and past the checks that belong to the
// window's controls.
//
// What changed is published once per event: setters only mark it changed, and when the
// outermost handler returns (and before any box opens, so that no box stands over a panel
// that is behind) panelChanged() says the window's panel changed and wheelChanged() that what
// front-ends are told of the wheel changed. A reply is applied whole before either goes out.
//
// Errors: the serial link raises CommError; the controller catches every one of them. A
// handler reports a failed write in a box (once until the user acts again); a step run for
// another front-end hands it to that front-end (runUnattended, unattendedError). No
// exception leaves the controller.
class Controller : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds CheckLinkInterval{20000};
    static constexpr std::chrono::milliseconds GetFilterDelay{250};
    static constexpr std::chrono::milliseconds FlashInterval{350};
    static constexpr std::chrono::milliseconds ExitDrainLimit{1000};
    static constexpr int OutBufferSize = 512;
    // The name block is 40 characters, some 21 ms on the line: a read that has not brought it
    // in this time will not, and must not hold back the position poll for good.
    static constexpr std::chrono::milliseconds NameReadLimit{3000};

    Controller(SerialLink& comm, Toolkit& toolkit, QObject* parent = nullptr);

    // A scope at whose end, the outermost one, what changed is published. Every entry point
    // holds one: handlers, ticks, the link's events, the sequencer's intents and steps.
    class Publication {
    public:
        explicit Publication(Controller& controller) : m_controller(controller) {
            ++m_controller.m_publicationDepth;
        }
        ~Publication() {
            if (--m_controller.m_publicationDepth == 0)
                m_controller.publish();
        }
        Publication(const Publication&) = delete;
        Publication& operator=(const Publication&) = delete;

    private:
        Controller& m_controller;
    };

    void setNameReadLimit(std::chrono::milliseconds limit) { m_nameReadLimit.setInterval(limit); }

    void formLoad();
    // The window is gone: its timers stop and the port is released, with nothing sent.
    void unload();

    // User intents, forwarded by the window.
    void cmdConnectClick();
    void cmdOnButtonClick();
    void cmdOffButtonClick();
    void mnuConnectClick();
    void mnuDisconnectClick();
    void mnuExitClick();
    void mnuFilterClick(int filterNumber);
    void cmdNextClick();
    void cmdBackClick();
    void cmdHomeClick();
    void mnuHomeClick();
    void mnuWheelIdClick();
    void mnuReadFilterDataClick();
    void mnuSetupFiltersClick();
    void cmdRenameFiltersClick();
    void cmdDefineFiltersClick();
    void mnuSelectCommPortClick();
    void mnuAboutBoxClick();

    // Events of the serial link and ticks of the timers.
    void commOnComm();
    // The completion time passed with the beginning of a reply held: it is taken as it is.
    void commCompletion();
    void commDeviceLost();
    // A move's limit passed without its end; a move wants the wheel's position.
    void lineMoveOverdue();
    void linePositionWanted();
    void tmrFlashTimer();
    void tmrGetFilterTimer();
    void tmrCheckLinkTimer();

    // The panel's steps for front-ends other than the window, past the checks that belong to
    // the window's controls (an enabled menu item, the "You must CONNECT first." box).
    //
    // Runs steps asked for by another front-end as an intent of their own: the first write
    // error of the steps is reported through the toolkit (which that front-end watches); those
    // of the timers afterwards go to unattendedError rather than into a box. The panel is
    // published when the steps are through.
    void runUnattended(const std::function<void()>& steps);
    // False when the mode switch could not be written and the steps stopped there: always
    // on a closed port, on any failed write where the wheel must have heard it.
    bool connectSteps(bool mustReachWheel = false);
    void disconnectSteps();
    void homeWheel();
    void moveTo(int filterNumber);
    void stepForward();
    void stepBack();
    void getWheelId();
    // The position poll, armed as the panel arms it after a move's end.
    void askPosition() { getFilter(); }
    // A wheel that has gone quiet (its power cut, say) is asked to take commands again
    // ("WSMODE"), and where it is, without being moved.
    void bringBack();
    // Read Filter Data: the name block is asked for and the position polled.
    void readNamesAndPoll();
    // Rename Filter with each of the five names typed in, then Send Filter Data. The names
    // must be ones the wheel can hold (namerules::refusal).
    void storeTypedNames(const QStringList& typed);
    // Select Comm Port with the number typed in.
    void choosePort(int port);
    // Opens the port in use again, after it could not be opened or its device went away;
    // false with the reason when it still cannot be.
    bool reopenPort(QString* why);
    // Select Comm Port for the device a client chose by its path, for the port in use (see
    // SerialLink::chooseDevice; empty: where the user mapped it). False with the reason when
    // the path is no serial device of this machine, or its device cannot be opened; the port
    // then leads where it did and is opened again.
    bool choosePortDevice(const QString& path, QString* why);
    // The serial devices a client may choose among.
    QStringList deviceChoices() const;
    // Exit's steps: the wheel is told to leave serial mode, then the program ends.
    void exitSteps();

    const ControllerState& state() const { return m_s; }
    const Panel& panel() const { return m_panel; }
    const IntervalTimer& tmrCheckLink() const { return m_tmrCheckLink; }
    const IntervalTimer& tmrGetFilter() const { return m_tmrGetFilter; }
    const IntervalTimer& tmrFlash() const { return m_tmrFlash; }
    // The conversation with the wheel: what each reply answered, and the moves under way.
    const Conversation& line() const { return m_line; }
    Conversation& line() { return m_line; }
    // The exchanges for front-ends other than the window, and the wheel's model they keep.
    Sequencer& sequencer() { return m_sequencer; }
    const Sequencer& sequencer() const { return m_sequencer; }
    // The boxes as the controller opens them: whether one is open, and what each said.
    WatchedToolkit& boxes() { return m_boxes; }
    // The display as it shows when lit: while it flashes, the text the flash saved.
    QString litDisplay() const;
    bool flashing() const { return m_tmrFlash.isActive(); }
    // What changed so far is published at once (before a box is shown over it).
    void publishNow() { publish(); }
    // Steps run for another front-end are under way (runUnattended).
    bool runningUnattended() const { return m_unattendedDepth > 0; }
    bool ended() const { return m_ended; }
    // The window shows the connected state (lamp, label, menus): set only by the connect and
    // disconnect steps, unlike Connected, which any reply sets.
    bool linkShownConnected() const { return m_linkShownConnected; }
    bool portOpen() const;
    // The device the port number leads to, as the user named it.
    QString devicePath() const;
    // While the device is gone, what became of it (see SerialLink::deviceProblem).
    std::optional<CommError> deviceProblem() const;
    // The device went away and is not opened again by itself.
    bool deviceAwaitsChoice() const;

signals:
    // What the window shows changed; what front-ends are told of the wheel changed. Each at
    // most once per event.
    void panelChanged();
    void wheelChanged();
    void aboutBoxRequested();
    // A command reached the port, in the order written.
    void commandSent(const QString& command);
    // A reply of the wheel was handled (a name block included), with what it answered.
    void replyTaken(const Reply& reply);
    // A name read ended without the name block: an error or a short answer, none in
    // NameReadLimit, or a connect, disconnect or port change that ended the wait.
    void nameReadFailed(const QString& reason);
    // The device that was awaited appeared, and the port is open.
    void deviceArrived();

private:
    friend class Sequencer;

    // The window toolkit as the handlers use it: what changed is published before a box opens
    // or the beep sounds, and the handlers that run while a box is open publish their own.
    class PublishingToolkit : public Toolkit {
    public:
        PublishingToolkit(Controller& controller, Toolkit& toolkit)
            : m_controller(controller), m_toolkit(toolkit) {}
        void messageBox(const QString& prompt) override;
        int yesNoBox(const QString& prompt) override;
        QString inputBox(const QString& prompt, const QString& title) override;
        void beep() override;
        void reportError(int number, const QString& description) override;
        void endProgram() override;

    private:
        Controller& m_controller;
        Toolkit& m_toolkit;
    };

    void publish();
    void publishPanel();
    void markWheelChanged() { m_wheelChanged = true; }
    void lineMoveSettled(int move, int slot);
    void lineMoveFailed(int move, const QString& reason, int slot, bool unanswered);
    void lineSilent();

    bool beginIntent();
    bool beginMenuIntent(MenuItem item);
    void openFirstPort();
    void setFilterMenu();
    void connectToggle();
    void setWheelMenusEnabled(bool enabled);
    void showLinkState(bool connected);
    bool sendMotion(const QString& command);
    void flashDisplay();
    void endFlashDisplay();
    void getFilter();
    void readFilterData();
    void endNameRead(const QString& reason);
    void finishNameRead(const QString& reason);
    void nameReadTimedOut();
    void probe();
    void sendFilterData();
    void toggleSetupMode();
    bool notConnectedMessage();
    void heard();
    void handleReplies(const QList<Reply>& replies);
    void handleReply(const Reply& reply);
    bool actOnReply(const Reply& reply);
    void takeNameBlock();
    void takeIdentity(const QString& letter);
    void commonTail();
    void selectCommPort();
    void changePort(const QString& answer);
    void recoverInvalidPort(const QString& why);

    // False when the component refused the write (reported as an error box).
    bool send(const QString& command);
    void tick(const std::function<void()>& steps);
    void reportWriteError(int number, const QString& description);

    void setDisplay(const QString& text);
    void setBusyPointer(bool busy);
    void setWarningVisible(bool visible);
    void setMenuCaption(MenuItem item, const QString& caption);
    void changed() { m_panelChanged = true; }

    SerialLink& m_comm;
    Conversation m_line;
    WatchedToolkit m_boxes;
    PublishingToolkit m_toolkit;
    ControllerState m_s;
    Panel m_panel;
    IntervalTimer m_tmrCheckLink;
    IntervalTimer m_tmrGetFilter;
    IntervalTimer m_tmrFlash;
    QTimer m_nameReadLimit;
    bool m_writeErrorReported = false;
    bool m_ticking = false;         // a timer's handler writes, not the user's command
    bool m_deviceLostQuiet = false; // the device is gone: the timers' writes fail unsaid
    bool m_faceIntent = false;      // the last intent came through the face, not the window
    bool m_linkShownConnected = false;
    bool m_ended = false;
    bool m_panelChanged = false;
    bool m_wheelChanged = false;
    int m_publicationDepth = 0;
    int m_unattendedDepth = 0;
    // Last: it is told of what the controller does from its first handler on.
    Sequencer m_sequencer{*this, m_boxes};
};
