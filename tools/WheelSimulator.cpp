/*
 * Plays the wheel on the master descriptor, driven by the Qt event loop. Bytes that are read go to
 * the adapter and to the parser; whole items then change the wheel's state or ask for a reply.
 * Replies wait in m_sayings until sayNext() hands them to the adapter, whose callback is write().
 * Moves wait in a queue of their own, with m_motionTimer running for the front one. A power cycle
 * empties both queues and raises m_powerEpoch, which also drops the work planned through later().
 */
#include "WheelSimulator.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// While no one holds the slave open the master reads as hung up at once; looking again at
// this pace lets a program connect later without the simulator spinning.
constexpr std::chrono::milliseconds SlaveRetryInterval{200};

const QString UnknownCommand = QStringLiteral("ER01");
const QString BadPosition = QStringLiteral("ER02");
const QString OtherWheel = QStringLiteral("ER03");
const QString NamesUnreadable = QStringLiteral("ER04");
const QString MoveRefused = QStringLiteral("ER05");
const QString MoveEnded = QStringLiteral("*");

} // namespace

// Members are initialised in the order of their declaration, so m_options has to stay declared
// ahead of m_random, the two positions and m_adapter, which read it.
WheelSimulator::WheelSimulator(int masterFd, Options options, QObject* parent)
    : QObject(parent), m_fd(masterFd), m_options(std::move(options)),
      m_random(m_options.adapter.seed ^ 0xa115u), m_position(m_options.position),
      m_finalPosition(m_options.position),
      m_adapter([this](const QByteArray& bytes) { write(bytes); }, m_options.adapter),
      m_readNotifier(new QSocketNotifier(masterFd, QSocketNotifier::Read, this)),
      m_writeNotifier(new QSocketNotifier(masterFd, QSocketNotifier::Write, this)) {
    // Names in the options may have any length; "Ha" is stored as "Ha" and six blanks, and a ninth
    // character is cut.
    std::transform(m_options.names.begin(), m_options.names.end(), m_names.begin(),
                   wheelwire::storedName);
    // readAvailable() reads until nothing is left, and on a blocking descriptor that last read
    // would stall the event loop.
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);

    m_motionTimer.setSingleShot(true);
    // These two time what the program can observe to the millisecond; Qt's default coarse timers
    // may be some percent off.
    for (QTimer* timer : {&m_sayTimer, &m_powerTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(SlaveRetryInterval);
    // A write notifier fires for as long as the descriptor has room, so it is on only while
    // flushOutput() has bytes it could not write.
    m_writeNotifier->setEnabled(false);

    connect(&m_motionTimer, &QTimer::timeout, this, &WheelSimulator::finishMove);
    connect(&m_sayTimer, &QTimer::timeout, this, &WheelSimulator::sayNext);
    connect(&m_powerTimer, &QTimer::timeout, this, &WheelSimulator::powerOn);
    connect(&m_retryTimer, &QTimer::timeout, m_readNotifier,
            [this] { m_readNotifier->setEnabled(true); });
    connect(m_readNotifier, &QSocketNotifier::activated, this, &WheelSimulator::readAvailable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &WheelSimulator::flushOutput);
    if (m_options.powerCycleAt > std::chrono::milliseconds(0))
        later(m_options.powerCycleAt, [this] { powerCycle(m_options.powerOffFor); });
}

void WheelSimulator::readAvailable() {
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            // The adapter hears the bytes before they are parsed, so an echo of them is asked for
            // ahead of any answer.
            m_adapter.programWrote(QByteArray(buffer, n));
            m_parser.append(QByteArrayView(buffer, n));
            m_hungUp = false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_hungUp = false;
            break;
        } else if (n < 0 && errno == EBADF) {
            m_readNotifier->setEnabled(false); // the owner closed the master: nothing to wait for
            break;
        } else {
            waitForSlave(); // end of file or EIO: the last slave descriptor was closed
            break;
        }
    }
    // Runs after every way out of the loop, so a command that arrived just before a hang-up is
    // still carried out.
    parseInput();
}

// Runs again at each retry while the slave stays closed; m_hungUp keeps the signal to the first
// time, and a read that finds the line up clears it.
void WheelSimulator::waitForSlave() {
    m_readNotifier->setEnabled(false);
    m_retryTimer.start();
    if (m_hungUp)
        return;
    m_hungUp = true;
    emit hungUp();
}

void WheelSimulator::parseInput() {
    while (const std::optional<CommandParser::Item> item = m_parser.next()) {
        log(item->text);
        const bool command = item->kind == CommandParser::Item::Kind::Command;
        // In the dark everything is dropped; strict and out of serial mode, everything but
        // "WSMODE". A dropped item has already left the parser, so it is not carried out later.
        if (!m_powered || (m_options.strictSerialMode && !m_serialMode &&
                           !(command && item->text == QLatin1String(wheelwire::SerialMode))))
            continue;
        // mid(1) takes off the "*", so that the first name starts at index 0, where namesOf()
        // expects it.
        if (command)
            execute(item->text);
        else
            loadNames(item->text.mid(1));
    }
}

void WheelSimulator::log(const QString& command) {
    m_received.append(command);
    emit commandReceived(command);
}

// Whole commands are compared first. "WGOTO" and "WLOAD" are five-letter beginnings, and as a
// command has six characters, back() is their argument: "WGOTO3" gives '3'.
void WheelSimulator::execute(const QString& command) {
    if (command == QLatin1String(wheelwire::SerialMode))
        enterSerialMode();
    else if (command == QLatin1String(wheelwire::ExitSerialMode))
        m_serialMode = false;
    else if (command == QLatin1String(wheelwire::Home))
        startMove(1);
    else if (command == QLatin1String(wheelwire::QueryFilter))
        reply(QString::number(m_position));
    else if (command == QLatin1String(wheelwire::Identify))
        reply(m_options.identity ? QString(*m_options.identity) : QStringLiteral("EN"));
    else if (command == QLatin1String(wheelwire::ReadNames))
        sendNames();
    else if (command.startsWith(QLatin1String(wheelwire::GoTo)))
        gotoFilter(command.back());
    else if (command.startsWith(QLatin1String(wheelwire::Load)))
        prepareLoad(command.back());
    else
        reply(UnknownCommand);
}

void WheelSimulator::enterSerialMode() {
    m_serialMode = true;
    if (m_options.modeAnswer == ModeAnswer::Slot)
        reply(QString::number(m_position));
    else if (m_options.modeAnswer == ModeAnswer::Done)
        reply(QStringLiteral("!"));
}

// A fault still in the list goes ahead of the delay: it is used up and acted on at once. The delay
// applies to reads after the list has run out.
void WheelSimulator::sendNames() {
    if (m_options.nameReadFaults.empty() && m_options.nameReadDelay.count() > 0) {
        // The block is built now, so names loaded during the delay do not change this answer.
        const QString block = wheelwire::block(m_names);
        later(m_options.nameReadDelay, [this, block] { sayBlock(block); });
        return;
    }
    if (m_options.nameReadFaults.empty())
        return sayBlock(wheelwire::block(m_names));
    const NameReadFault fault = m_options.nameReadFaults.front();
    m_options.nameReadFaults.pop_front();
    // Silent matches neither test: the fault is used up and nothing is said.
    if (fault == NameReadFault::Refused)
        reply(NamesUnreadable);
    else if (fault == NameReadFault::Short)
        reply(wheelwire::block(m_names).left(12));
}

void WheelSimulator::sayBlock(const QString& block) {
    const BlockNoise where = m_options.blockNoise;
    const bool before = where == BlockNoise::Before || where == BlockNoise::Both;
    const bool after = where == BlockNoise::After || where == BlockNoise::Both;
    const QString noise(QChar(uchar(m_options.blockNoiseByte)));
    const std::chrono::milliseconds gap = m_options.blockNoiseGap;
    // Without a gap the noise and the block are one reply, so the adapter gets them in a single
    // send.
    if (gap <= std::chrono::milliseconds(0))
        return reply((before ? noise : QString()) + block + (after ? noise : QString()));
    if (before)
        reply(noise);
    // A gap belongs to the later of two replies and counts from when the earlier one was said.
    // With Both and 50 ms, the noise is said at 0, the block at 50 and the second noise at 100.
    reply(block, before ? gap : std::chrono::milliseconds(0));
    if (after)
        reply(noise, gap);
}

void WheelSimulator::gotoFilter(QChar digit) {
    if (digit < u'1' || digit > u'5') {
        reply(BadPosition);
        return;
    }
    startMove(digit.digitValue());
}

void WheelSimulator::prepareLoad(QChar letter) {
    // The names themselves come with the data message, which is taken with or without this.
    if (m_options.refuseLoads || !m_options.identity || letter != *m_options.identity)
        reply(OtherWheel);
}

// The wheel's store is 40 characters; a short message leaves blanks.
void WheelSimulator::loadNames(const QString& text) {
    m_names = wheelwire::namesOf(text);
}

void WheelSimulator::startMove(int target) {
    // The exchange reads the flag and clears it, so one request refuses one move. Returning here
    // leaves a pending jam for the move after.
    if (std::exchange(m_refuseNextMove, false)) {
        reply(MoveRefused);
        return;
    }
    // 0 means no jam, as slots count from 1.
    if (const int jammed = std::exchange(m_stopNextMoveAt, 0))
        target = jammed;
    // The way is counted from the end of the queue, not from m_position. At slot 1 with a move to
    // 4 queued, a move to 2 covers two positions, 600 ms at 300 each. Going from 5 to 1 counts
    // four, and asking for the slot it will be at anyway counts one.
    const int distance = std::max(1, std::abs(target - m_finalPosition));
    m_moves.push_back({target, m_options.motionTime * distance});
    m_finalPosition = target;
    // A running timer belongs to the front move; finishMove() starts the one after it.
    if (!m_motionTimer.isActive())
        startNextMove();
}

void WheelSimulator::startNextMove() {
    if (!m_moves.empty())
        m_motionTimer.start(m_moves.front().duration);
}

void WheelSimulator::finishMove() {
    // The timer runs only with a move in the queue, since powerCycle() clears the one and stops
    // the other together; front() relies on that.
    m_position = m_moves.front().target;
    m_moves.pop_front();
    // -1 means that nothing was set for this move alone. A 0 that was set counts, and overrides
    // the option once.
    const std::chrono::milliseconds late =
        m_nextEndLate.count() >= 0 ? std::exchange(m_nextEndLate, std::chrono::milliseconds(-1))
                                   : m_options.endLate;
    const std::chrono::milliseconds second =
        m_nextSecondEnd.count() >= 0 ? std::exchange(m_nextSecondEnd, std::chrono::milliseconds(-1))
                                     : m_options.secondEndAfter;
    sayEnd(late, second);
    emit moveCompleted(m_position);
    startNextMove();
}

// A late ending calls this again with late at 0, so the second "*" counts from the first: late 100
// and second 50 ask for them 100 and 150 ms after arrival.
void WheelSimulator::sayEnd(std::chrono::milliseconds late, std::chrono::milliseconds second) {
    if (late > std::chrono::milliseconds(0)) {
        later(late, [this, second] { sayEnd(std::chrono::milliseconds(0), second); });
        return;
    }
    reply(MoveEnded);
    if (second > std::chrono::milliseconds(0))
        later(second, [this] { reply(MoveEnded); });
}

// What was planned before a power cycle is dropped: the wheel that comes back knows nothing
// of it.
void WheelSimulator::later(std::chrono::milliseconds delay, std::function<void()> what) {
    QTimer::singleShot(delay, Qt::PreciseTimer, this,
                       [this, epoch = m_powerEpoch, what = std::move(what)] {
                           if (epoch == m_powerEpoch)
                               what();
                       });
}

void WheelSimulator::powerCycle(std::chrono::milliseconds offFor) {
    m_powerTimer.start(offFor);
    if (!std::exchange(m_powered, false))
        return; // already dark: the power stays off for offFor from now
    ++m_powerEpoch;
    m_moves.clear();
    m_motionTimer.stop();
    // The queued targets are gone, so the next distance must count from where the wheel stands.
    m_finalPosition = m_position;
    m_sayings.clear();
    m_sayTimer.stop();
    emit poweredOff();
}

void WheelSimulator::powerOn() {
    m_powered = true;
    m_position = m_finalPosition = 1;
    m_serialMode = false;
    m_options.strictSerialMode = true;
    m_parser = CommandParser(); // half a command heard in the dark is no command
    emit poweredOn();
}

void WheelSimulator::reply(const QString& text, std::chrono::milliseconds gapBefore) {
    // Tested when a reply is asked for: one already queued is still said after setSilent(true).
    if (m_options.silent || !m_powered)
        return;
    const Clock::time_point due =
        Clock::now() + (m_options.answerDelay.isZero() ? std::chrono::milliseconds(0)
                                                       : m_options.answerDelay.draw(m_random));
    m_sayings.push_back({text, due, gapBefore});
    sayNext();
}

void WheelSimulator::sayNext() {
    while (!m_sayings.empty()) {
        const Clock::time_point now = Clock::now();
        const Saying& next = m_sayings.front();
        // Only the front reply is looked at, which keeps the order: if the first is due at 80 ms
        // and the second at 20, both go at 80.
        const Clock::time_point ready = std::max(next.due, m_lastSaid + next.gapBefore);
        if (ready > now) {
            m_sayTimer.start(timeUntil(ready));
            return;
        }
        // next refers into the deque, so the text is copied before the pop. The queue is then in
        // order before the signal, whose receivers may call powerCycle() and clear it.
        const QString text = next.text;
        m_sayings.pop_front();
        m_lastSaid = now;
        emit replySent(text);
        m_adapter.send(wheelwire::toLine(text));
    }
}

void WheelSimulator::write(const QByteArray& bytes) {
    m_output += bytes;
    flushOutput();
}

void WheelSimulator::flushOutput() {
    while (!m_output.isEmpty()) {
        const ssize_t n = ::write(m_fd, m_output.constData(), m_output.size());
        if (n > 0) {
            // The kernel may take only part of the bytes; the rest stays in front of whatever is
            // added later.
            m_output.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNotifier->setEnabled(true); // no one reads the line: finish when it drains
            return;
        } else {
            // The empty buffer also ends the loop, and the notifier is turned off below.
            m_output.clear(); // the line is gone; what the wheel says now reaches no one
        }
    }
    m_writeNotifier->setEnabled(false);
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_WheelSimulator.cpp"
