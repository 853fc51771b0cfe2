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
#include <optional>

class QSocketNotifier;

// How the wheel fails a "WREAD ": it refuses it ("ER04"), sends only the first twelve bytes of
// its names, or says nothing.
enum class NameReadFault { Refused, Short, Silent };

// What the wheel answers to "WSMODE": nothing, its slot's digit, or "!", as wheels do.
enum class ModeAnswer { Nothing, Slot, Done };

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
// what the options say.
//
// The replies go to the program through an adapter (AdapterLine), which may gather, cut or
// lose them, and add noise, as a USB adapter on a real line does.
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
    // The adapter between the wheel and the program, for faults of the line.
    AdapterLine& adapter() { return m_adapter; }
    wheelwire::Names names() const { return m_names; }
    // Every command taken, in order; a data message is logged without its line end.
    QStringList received() const { return m_received; }

signals:
    void commandReceived(const QString& command);
    void replySent(const QString& reply);
    void moveCompleted(int position);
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
    void startMove(int target);
    void startNextMove();
    void finishMove();
    void reply(const QString& text);
    void write(const QByteArray& bytes);
    void flushOutput();

    int m_fd;
    Options m_options;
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
