#pragma once

#include "AdapterLine.h"
#include "CommandParser.h"
#include "WheelWire.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QSocketNotifier;

// How the wheel fails a "WREAD ": it refuses it ("ER04"), sends only the first twelve bytes of
// its names, or says nothing.
enum class NameReadFault { Refused, Short, Silent };

// What the wheel answers to "WSMODE": nothing, its slot's digit, or "!", as wheels do.
enum class ModeAnswer { Nothing, Slot, Done };

// Where a byte of noise comes with the name block: none, just before it, just after it, or both.
enum class BlockNoise { None, Before, After, Both };

struct WheelOptions {
    // The letter "WIDENT" answers; without one the wheel answers "EN".
    std::optional<QChar> identity = QChar(u'A');
    // Travel time for one position; every move takes at least this long.
    std::chrono::milliseconds motionTime{300};
    wheelwire::Names names{QStringLiteral("FILTER 1"), QStringLiteral("FILTER 2"),
                           QStringLiteral("FILTER 3"), QStringLiteral("FILTER 4"),
                           QStringLiteral("FILTER 5")};
    int position = 1;
    // Takes every command and keeps its state, but never writes a byte.
    bool silent = false;
    // The first name reads fail, one fault each, in this order; later ones are answered.
    std::deque<NameReadFault> nameReadFaults;
    // Every "WLOAD" is refused ("ER03") as one meant for another wheel; the data message that
    // follows is taken all the same.
    bool refuseLoads = false;
    ModeAnswer modeAnswer = ModeAnswer::Nothing;
    // The name block comes this late after "WREAD "; what is asked meanwhile is answered at
    // once, ahead of it.
    std::chrono::milliseconds nameReadDelay{0};
    // A byte the wheel says next to its name block, as a wheel's controller that starts or
    // ends its output with a byte of its own does.
    BlockNoise blockNoise = BlockNoise::None;
    char blockNoiseByte = '\0';
    // 0: the byte goes with the block, in the same read. More: it is said this long before
    // or after the block, a read of its own.
    std::chrono::milliseconds blockNoiseGap{0};
    // Every reply is said this late, drawn anew for each (the adapter's seed draws it); a
    // reply never overtakes the one said before it.
    TimeRange answerDelay{};
    // The "*" that ends a move comes this long after the wheel arrived; the position query
    // already answers the new slot, and the next move starts meanwhile.
    std::chrono::milliseconds endLate{0};
    // The "*" that ends a move is said twice, the second this long after the first. 0: once.
    std::chrono::milliseconds secondEndAfter{0};
    // Out of serial mode the wheel takes only "WSMODE": every other command and the name-load
    // data message are heard (received() lists them) but change nothing and get no answer.
    // Off, it answers out of serial mode too; a power cycle turns this on for good.
    bool strictSerialMode = false;
    // The wheel's power fails this long after the simulator starts, for powerOffFor (see
    // powerCycle()). 0: never.
    std::chrono::milliseconds powerCycleAt{0};
    std::chrono::milliseconds powerOffFor{2000};
    // How the replies reach the program.
    AdapterOptions adapter;
};

// A five-position filter wheel on the master side of a pseudo-terminal: it keeps the wheel's
// state and speaks its wire protocol, so the program can be run and tested without hardware.
//
// Replies: "*" when a move ends, the position digit to "WFILTR", the identity letter (or "EN")
// to "WIDENT", the 40-character name block to "WREAD ", and "ER01" for an unknown command,
// "ER02" for a position outside 1 to 5, "ER03" for a "WLOAD" meant for another wheel, "ER04"
// for a name read it was told to refuse, "ER05" for a move it was told to refuse.
// "WEXITS", a matching "WLOAD" and the name-load data message get no answer; "WSMODE" gets
// what the options say. Out of serial mode a wheel that was power-cycled, or one told to be
// strict, answers nothing but takes "WSMODE".
//
// The replies go to the program through an adapter (AdapterLine), which may gather, cut or
// lose them, echo what the program writes, add noise, and hand them over at a line's speed or
// a radio link's pace, as the adapters and links of real lines do.
class WheelSimulator : public QObject {
    Q_OBJECT
public:
    using Options = WheelOptions;

    // The descriptor stays the caller's and must outlive the simulator.
    explicit WheelSimulator(int masterFd, Options options = {}, QObject* parent = nullptr);

    bool serialMode() const { return m_serialMode; }
    // The position the wheel is at; during a move still the one it left.
    int position() const { return m_position; }
    bool isMoving() const { return !m_moves.empty(); }
    // From now on the wheel takes commands without answering (or answers again).
    void setSilent(bool silent) { m_options.silent = silent; }
    // The next move is refused with "ER05", and the wheel stays where it is.
    void refuseNextMove() { m_refuseNextMove = true; }
    // The next move ends at this slot, whatever was asked (a jammed wheel), with "*" all the
    // same.
    void stopNextMoveAt(int slot) { m_stopNextMoveAt = slot; }
    void setModeAnswer(ModeAnswer answer) { m_options.modeAnswer = answer; }
    void setNameReadDelay(std::chrono::milliseconds delay) { m_options.nameReadDelay = delay; }
    // From now on every reply is said this late, in the order asked.
    void setAnswerDelay(TimeRange delay) { m_options.answerDelay = delay; }
    // From now on the name block comes with a byte next to it, as the options' blockNoise.
    void setBlockNoise(BlockNoise where, char byte = '\0',
                       std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
        m_options.blockNoise = where;
        m_options.blockNoiseByte = byte;
        m_options.blockNoiseGap = gap;
    }
    // The "*" of the next move to arrive comes this long after it arrived.
    void endNextMoveLate(std::chrono::milliseconds late) { m_nextEndLate = late; }
    // The next move to end says "*" twice, the second this long after the first.
    void repeatNextEnd(std::chrono::milliseconds after) { m_nextSecondEnd = after; }
    // A brown-out: the wheel goes dark at once for this long. Its moves stop where they are
    // without a "*", what it had still to say is lost, and what reaches it meanwhile is heard
    // (received() lists it) but not taken. It comes back at slot 1 out of serial mode, strict
    // from then on, with its names and identity. What the adapter held still goes over.
    void powerCycle(std::chrono::milliseconds offFor);
    bool isPowered() const { return m_powered; }
    // The adapter between the wheel and the program, for faults of the line.
    AdapterLine& adapter() { return m_adapter; }
    wheelwire::Names names() const { return m_names; }
    // Every command taken, in order; a data message is logged without its line end.
    QStringList received() const { return m_received; }

signals:
    void commandReceived(const QString& command);
    void replySent(const QString& reply);
    // The wheel arrived at this slot; its "*" may come later (endLate).
    void moveCompleted(int position);
    void poweredOff();
    // Back at slot 1, out of serial mode.
    void poweredOn();
    // No one holds the slave side open any more; reported once until the line is back.
    void hungUp();

private:
    struct Move {
        int target; // where the wheel ends up
        std::chrono::milliseconds duration;
    };

    void readAvailable();
    void waitForSlave();
    void parseInput();
    void log(const QString& command);
    void execute(const QString& command);
    void enterSerialMode();
    void gotoFilter(QChar digit);
    void prepareLoad(QChar letter);
    void loadNames(const QString& text);
    void sendNames();
    void sayBlock(const QString& block);
    void startMove(int target);
    void startNextMove();
    void finishMove();
    void reply(const QString& text, std::chrono::milliseconds gapBefore = {});
    void sayEnd(std::chrono::milliseconds late, std::chrono::milliseconds secondAfter);
    void later(std::chrono::milliseconds delay, std::function<void()> what);
    void sayNext();
    void powerOn();
    void write(const QByteArray& bytes);
    void flushOutput();

    using Clock = std::chrono::steady_clock;
    // What the wheel is to say, once it is due and the one before it was said.
    struct Saying {
        QString text;
        Clock::time_point due;
        std::chrono::milliseconds gapBefore; // after the one before it
    };

    int m_fd;
    Options m_options;
    QRandomGenerator m_random; // answer delays
    std::deque<Saying> m_sayings;
    Clock::time_point m_lastSaid;
    QTimer m_sayTimer;
    std::chrono::milliseconds m_nextEndLate{-1};
    std::chrono::milliseconds m_nextSecondEnd{-1};
    bool m_powered = true;
    int m_powerEpoch = 0; // what was planned before a power cycle is not done after it
    QTimer m_powerTimer;
    wheelwire::Names m_names;
    int m_position;
    int m_finalPosition; // where the wheel ends up once every queued move is done
    bool m_serialMode = false;
    bool m_hungUp = false;
    CommandParser m_parser;
    QByteArray m_output;
    QStringList m_received;
    std::deque<Move> m_moves;
    bool m_refuseNextMove = false;
    int m_stopNextMoveAt = 0;
    AdapterLine m_adapter;
    QTimer m_motionTimer;
    QTimer m_retryTimer;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
};
