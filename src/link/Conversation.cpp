#include "Conversation.h"

#include "Protocol.h"
#include "rules/NameRules.h"
#include "text/Printable.h"

#include <algorithm>

namespace {

using protocol::ReplyKind;

// Bounds for a wheel that never answers while a client keeps asking: the commands of a few
// seconds wait at most, and the oldest of too many moves asked is given up.
constexpr qsizetype MaxWaiting = 1000;
constexpr qsizetype MaxMoves = 100;
// What an echoing adapter may still send back: the commands of the last few seconds.
constexpr qsizetype MaxEchoes = 64;

unsigned slotBit(int slot) {
    return slot >= 1 && slot <= protocol::FilterCount ? 1u << slot : 0u;
}

Awaits awaitsOf(const QString& command, int* target) {
    *target = -1;
    if (command.startsWith(QLatin1String("WGOTO")) && command.size() == 6) {
        const int digit = command.back().digitValue();
        *target = digit >= 1 && digit <= protocol::FilterCount ? digit : 0;
        return Awaits::Move;
    }
    if (command == QLatin1String(protocol::cmdHome)) {
        *target = 0;
        return Awaits::Move;
    }
    if (command == QLatin1String(protocol::cmdQueryFilter))
        return Awaits::Position;
    if (command == QLatin1String(protocol::cmdIdentify))
        return Awaits::Identity;
    if (command == QLatin1String(protocol::cmdReadNames))
        return Awaits::Names;
    if (command == QLatin1String(protocol::cmdSerialMode))
        return Awaits::ModeAnswer;
    return Awaits::Nothing;
}

// The kinds of command that a reply of this kind may answer at once.
bool mayAnswer(ReplyKind kind, Awaits awaits) {
    switch (kind) {
    case ReplyKind::Position:
        return awaits == Awaits::Position || awaits == Awaits::ModeAnswer;
    case ReplyKind::Identity:
    case ReplyKind::NoIdentity:
        return awaits == Awaits::Identity;
    case ReplyKind::CommandDone:
        return awaits == Awaits::ModeAnswer || awaits == Awaits::Nothing;
    case ReplyKind::Error:
        return true;
    case ReplyKind::MoveDone:
    case ReplyKind::Other:
        break;
    }
    return false;
}

// Commands that need no answer: a later answer, or a move's end, closes them.
bool mayGoUnanswered(Awaits awaits) {
    return awaits == Awaits::Move || awaits == Awaits::ModeAnswer || awaits == Awaits::Nothing;
}

QString quoted(const QString& text) {
    return u'"' + printable(text.trimmed()) + u'"';
}

} // namespace

Conversation::Conversation(QObject* parent) : QObject(parent) {
    m_completion.setSingleShot(true);
    m_completion.setInterval(CompletionTime);
    m_deadline.setSingleShot(true);
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &Conversation::checkSilence);
    connect(&m_completion, &QTimer::timeout, this, &Conversation::completionDue);
    connect(&m_deadline, &QTimer::timeout, this, &Conversation::checkDeadlines);
}

int Conversation::written(const QString& command) {
    int target = -1;
    const Awaits awaits = awaitsOf(command, &target);
    if (awaits == Awaits::Names)
        m_cameForNames.clear();
    Command written{awaits, {}, 0};
    written.since.start();
    Echo echo{command, {}};
    echo.since.start();
    m_echoes.push_back(echo);
    if (qsizetype(m_echoes.size()) > MaxEchoes)
        m_echoes.pop_front();
    if (awaits == Awaits::Move) {
        written.move = ++m_lastMove;
        Move move;
        move.number = m_lastMove;
        move.target = target;
        move.deadline = QDeadlineTimer(m_moveLimit);
        move.limit = move.deadline;
        move.asked.start();
        move.from = turningFrom();
        m_moves.push_back(move);
        if (qsizetype(m_moves.size()) > MaxMoves) {
            const Move oldest = m_moves.front();
            m_moves.pop_front();
            emit moveFailed(oldest.number,
                            QStringLiteral("Too many moves were asked before its end came."), 0,
                            false);
        }
        armDeadline();
    }
    m_waiting.push_back(written);
    if ((awaits == Awaits::Position || awaits == Awaits::Identity) && !m_silence.isActive())
        m_silence.start(AnswerTime);
    if (qsizetype(m_waiting.size()) > MaxWaiting) {
        const auto oldest = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Command& c) {
            return c.awaits != Awaits::Names;
        });
        m_waiting.erase(oldest == m_waiting.end() ? m_waiting.begin() : oldest);
    }
    return written.move;
}

QList<Reply> Conversation::take(const QString& arrived) {
    m_lastArrival.start();
    m_held += arrived;
    return frameHeld(false);
}

QList<Reply> Conversation::complete() {
    return frameHeld(true);
}

QList<Reply> Conversation::frameHeld(bool quiet) {
    expire();
    QList<Reply> out;
    while (!m_held.isEmpty()) {
        if (!dropEchoes(quiet))
            break;
        if (m_held.isEmpty())
            break;
        if (blockDue()) {
            if (!takeBlock(quiet, out))
                break;
            continue;
        }
        const std::optional<framing::Cut> cut = framing::first(m_held, quiet);
        if (!cut)
            break;
        m_held.remove(0, cut->length);
        out.append(match(cut->frame));
    }
    if (m_held.isEmpty())
        m_completion.stop();
    else
        m_completion.start();
    return out;
}

// What waited longer than the wheel takes to answer was taken without a word, or its answer
// was lost. A name read waits for its own limit, which the controller keeps.
void Conversation::expire() {
    std::erase_if(m_waiting, [](const Command& command) {
        return command.awaits != Awaits::Names && command.since.hasExpired(AnswerTime.count());
    });
    std::erase_if(m_echoes,
                  [](const Echo& echo) { return echo.since.hasExpired(EchoTime.count()); });
}

// A command that comes back as it was written is its echo, never the wheel's answer: no reply
// begins with a command's "W", and the name-load message's "*" comes back with its names. An
// echoing adapter sends it back at once and in the order written; one that never comes is
// passed over. False while what is held may still grow into an echo. At the completion time a
// beginning of a command is still its echo, but a lone "*" is the wheel's.
bool Conversation::dropEchoes(bool quiet) {
    for (bool dropped = true; dropped && !m_held.isEmpty();) {
        dropped = false;
        for (auto echo = m_echoes.begin(); echo != m_echoes.end(); ++echo) {
            if (m_held.startsWith(echo->text)) {
                m_held.remove(0, echo->text.size());
                m_echoes.erase(m_echoes.begin(), echo + 1);
                dropped = true;
                break;
            }
        }
    }
    for (auto echo = m_echoes.begin(); echo != m_echoes.end() && !m_held.isEmpty(); ++echo) {
        if (!echo->text.startsWith(m_held))
            continue;
        if (!quiet)
            return false;
        if (m_held.startsWith(u'W')) {
            echo->text.remove(0, m_held.size());
            m_held.clear();
        }
        break;
    }
    return true;
}

bool Conversation::namesAwaited() const {
    return std::any_of(m_waiting.begin(), m_waiting.end(),
                       [](const Command& command) { return command.awaits == Awaits::Names; });
}

// The block is what comes next once nothing asked before the read still waits for an answer
// of its own.
bool Conversation::blockDue() const {
    for (const Command& command : m_waiting) {
        if (command.awaits == Awaits::Names)
            return true;
        if (!mayGoUnanswered(command.awaits))
            return false;
    }
    return false;
}

// The block is the 40 characters that come once it is due. A character no name holds is noise
// before it; whatever follows its 40th character is not part of it. Fewer than 40 are awaited,
// however long the line's pauses, to the read's own limit (which the controller keeps): only an
// error, once the line goes quiet, refuses the read.
bool Conversation::takeBlock(bool quiet, QList<Reply>& out) {
    QString before;
    QString after;
    const std::optional<QString> block = framing::nameBlock(m_held, &before, &after);
    if (!block)
        before = m_held.left(framing::noiseBeforeBlock(m_held));
    if (!before.isEmpty()) {
        m_held.remove(0, before.size());
        m_cameForNames += before;
        out.append({{before, ReplyKind::Other, false}, std::nullopt, 0});
    }
    if (block) {
        m_held = after;
        m_cameForNames.clear();
        out.append(answer(nameRead(), {*block, ReplyKind::Other, true}));
        return true;
    }
    const std::optional<framing::Cut> cut = framing::first(m_held, true);
    if (!quiet || !cut || cut->frame.kind != ReplyKind::Error)
        return !before.isEmpty();
    m_held.remove(0, cut->length);
    m_cameForNames += cut->frame.text;
    out.append(answer(nameRead(), cut->frame));
    return true;
}

// While a name block is due, only what was written before the read may be answered: what was
// written after it is answered after the block.
Reply Conversation::match(const framing::Frame& frame) {
    if (frame.kind == ReplyKind::MoveDone)
        return end(frame, End::Certain);
    const auto last = nameRead();
    const auto command = std::find_if(m_waiting.begin(), last, [&](const Command& waiting) {
        return mayAnswer(frame.kind, waiting.awaits);
    });
    if (command != last)
        return answer(command, frame);
    if (frame.kind == ReplyKind::CommandDone)
        return end(frame, End::Doubtful);
    if (frame.kind == ReplyKind::Error)
        return refuse(frame);
    return {frame, std::nullopt, 0};
}

// The commands written before the one answered were answered with nothing, or their answers
// were lost.
Reply Conversation::answer(std::deque<Command>::iterator command, const framing::Frame& frame) {
    const Reply reply{frame, command->awaits, command->move};
    const QElapsedTimer asked = command->since;
    auto answered = command + 1;
    // Where the wheel is, asked again right after: one answer does for each. Should the answer
    // to the earlier question have been lost (the reason for asking again), the later question
    // would otherwise wait on, and take the next move's refusal for its own answer; should it
    // not have been lost, the second answer is stray and says the same.
    if (frame.kind == ReplyKind::Position)
        while (answered != m_waiting.end() && answered->awaits == Awaits::Position)
            ++answered;
    m_waiting.erase(m_waiting.begin(), answered);
    if (frame.kind == ReplyKind::Position)
        position(protocol::replyPosition(frame.text), asked);
    if (reply.move != 0 && frame.kind == ReplyKind::Error) {
        const auto move = std::find_if(m_moves.begin(), m_moves.end(),
                                       [&](const Move& m) { return m.number == reply.move; });
        if (move != m_moves.end()) {
            m_moves.erase(move);
            emit moveFailed(
                reply.move,
                QStringLiteral("The wheel refused the move: %1.").arg(quoted(frame.text)), 0,
                false);
            armDeadline();
        }
    }
    return reply;
}

// An error that no command waits for comes from the oldest move under way.
Reply Conversation::refuse(const framing::Frame& frame) {
    const auto move = std::find_if(m_moves.begin(), m_moves.end(),
                                   [](const Move& m) { return m.end == End::None; });
    if (move == m_moves.end())
        return {frame, std::nullopt, 0};
    const int number = move->number;
    closeBefore(number);
    m_moves.erase(move);
    emit moveFailed(
        number,
        QStringLiteral("The wheel answered the move with the error %1.").arg(quoted(frame.text)), 0,
        false);
    armDeadline();
    return {frame, Awaits::Move, number};
}

// "*" ends the oldest move whose end has not surely come; "!" the oldest whose end has not
// come at all. The wheel's position settles it.
Reply Conversation::end(const framing::Frame& frame, End how) {
    const auto move = std::find_if(m_moves.begin(), m_moves.end(), [how](const Move& m) {
        return how == End::Certain ? m.end != End::Certain : m.end == End::None;
    });
    if (move == m_moves.end())
        return {frame, std::nullopt, 0};
    move->end = how;
    if (how == End::Certain) {
        move->positionAsks = 0;
        move->deadline = QDeadlineTimer(AnswerTime);
    }
    closeBefore(move->number);
    armDeadline();
    return {frame, std::nullopt, move->number};
}

// A move that ended was not refused, nor was anything that needs no answer written before it.
void Conversation::closeBefore(int move) {
    const auto own = std::find_if(m_waiting.begin(), m_waiting.end(),
                                  [move](const Command& c) { return c.move == move; });
    if (own == m_waiting.end())
        return;
    const auto through = own + 1;
    m_waiting.erase(std::remove_if(m_waiting.begin(), through,
                                   [](const Command& c) { return mayGoUnanswered(c.awaits); }),
                    through);
}

// Where the wheel is, once moves have ended: the first at this slot from the last one that
// surely ended settles, with all before it, whose ends were lost. None there: the "*" of the
// last move that surely ended may not have been its own. Where the wheel is still at a slot it
// may be turning from, the move goes on to its own end; elsewhere, it is asked again, and still
// there, it stopped there. Only doubtful ends: a "!" was noise, and the move goes on; a move
// whose limit passed has its answer.
void Conversation::position(int slot, const QElapsedTimer& asked) {
    m_lastSlot = slot;
    const auto ended = std::find_if(m_moves.begin(), m_moves.end(),
                                    [](const Move& m) { return m.end == End::None; });
    const qsizetype endedCount = ended - m_moves.begin();
    if (endedCount == 0) {
        // Asked after the move, the wheel is at its slot: the move is over though its end was
        // lost.
        if (!m_moves.empty() && m_moves.front().target == slot &&
            m_moves.front().asked.msecsSinceReference() < asked.msecsSinceReference())
            resolve(0, slot, QString());
        return;
    }
    qsizetype lastCertain = -1;
    for (qsizetype i = 0; i < endedCount; ++i)
        if (m_moves[i].end == End::Certain || m_moves[i].end == End::Elsewhere)
            lastCertain = i;
    for (qsizetype j = std::max<qsizetype>(lastCertain, 0); j < qsizetype(m_moves.size()); ++j)
        if (m_moves[j].target == slot || m_moves[j].target == 0)
            return resolve(j, slot, QString());
    if (lastCertain >= 0)
        return elsewhere(m_moves[lastCertain], lastCertain, slot);
    for (qsizetype i = 0; i < endedCount; ++i) {
        if (m_moves[i].end == End::Doubtful) {
            m_moves[i].end = End::None;
        } else if (m_moves[i].end == End::Overdue) {
            return resolve(i, slot, overdue(m_moves[i], slot));
        }
    }
}

// After its end the wheel says it is not at the move's slot.
void Conversation::elsewhere(Move& move, qsizetype index, int slot) {
    if (move.end == End::Elsewhere && move.elsewhere == slot && !(move.from & slotBit(slot)))
        return resolve(index, slot, stoppedElsewhere(move, slot));
    move.endSeen = true;
    move.positionAsks = 0;
    if (move.from & slotBit(slot)) {
        // The end was another move's: the wheel has not left, and turns on to its own end.
        move.end = End::None;
        move.deadline = move.limit;
    } else {
        move.end = End::Elsewhere;
        move.elsewhere = slot;
        move.deadline = QDeadlineTimer(ConfirmTime);
    }
    armDeadline();
}

QString Conversation::stoppedElsewhere(const Move& move, int slot) const {
    return QStringLiteral("The wheel stopped at slot %1, not at slot %2.")
        .arg(slot)
        .arg(move.target);
}

QString Conversation::overdue(const Move& move, int slot) const {
    if (move.endSeen)
        return stoppedElsewhere(move, slot);
    return QStringLiteral("The wheel did not report the end of the move within %1 s; it is at "
                          "slot %2.")
        .arg(double(m_moveLimit.count()) / 1000.0)
        .arg(slot);
}

// The slots the wheel may still be turning from when a move is asked: where it last said it
// is, where the moves asked before it go, and where moves went whose end never came (their
// late "*" may still come).
unsigned Conversation::turningFrom() const {
    unsigned from = slotBit(m_lastSlot);
    for (const Move& move : m_moves)
        from |= slotBit(move.target);
    if (!m_lateEndsUntil.hasExpired())
        from |= m_lateEnds;
    return from;
}

// The moves up to this one are over: the ones before it were followed by another.
void Conversation::resolve(qsizetype through, int slot, const QString& failure) {
    QList<Move> over(m_moves.begin(), m_moves.begin() + through + 1);
    if (!failure.isEmpty() && over.back().end == End::Overdue && !over.back().endSeen)
        lateEndMayCome(over.back());
    m_moves.erase(m_moves.begin(), m_moves.begin() + through + 1);
    closeBefore(over.back().number);
    armDeadline();
    for (const Move& move : over) {
        if (move.number == over.back().number && !failure.isEmpty())
            emit moveFailed(move.number, failure, slot, false);
        else
            emit moveSettled(move.number, slot);
    }
}

// A limit passed: the position is asked for; asked for in vain, the move fails.
void Conversation::checkDeadlines() {
    bool want = false;
    struct Failed {
        int move;
        QString reason;
        bool unanswered;
    };
    QList<Failed> failed;
    QList<int> overdue;
    const double limit = double(m_moveLimit.count()) / 1000.0;
    for (Move& move : m_moves) {
        if (!move.deadline.hasExpired())
            continue;
        if (move.end == End::None || move.end == End::Doubtful) {
            move.end = End::Overdue;
            overdue.append(move.number);
        } else if (move.positionAsks >= (move.end == End::Certain ? PositionAsks : 1)) {
            const bool nothingHeard = move.end == End::Overdue && !move.endSeen;
            failed.append({move.number, unanswered(move, limit), nothingHeard});
            if (nothingHeard)
                lateEndMayCome(move);
            continue;
        }
        ++move.positionAsks;
        move.deadline = QDeadlineTimer(AnswerTime);
        want = true;
    }
    for (const Failed& move : failed) {
        std::erase_if(m_moves, [&move](const Move& m) { return m.number == move.move; });
        emit moveFailed(move.move, move.reason, 0, move.unanswered);
    }
    armDeadline();
    for (int number : overdue)
        emit moveOverdue(number);
    if (want)
        emit positionWanted();
}

QString Conversation::unanswered(const Move& move, double limit) const {
    switch (move.end) {
    case End::Certain:
        return QStringLiteral("The wheel reported the end of the move, but not where it stopped.");
    case End::Elsewhere:
        return stoppedElsewhere(move, move.elsewhere);
    default:
        break;
    }
    return QStringLiteral("The wheel did not report the end of the move within %1 s, nor where "
                          "it is.")
        .arg(limit);
}

// A move given up for want of its end may still end: its "*" may come during the next move.
void Conversation::lateEndMayCome(const Move& move) {
    if (m_lateEndsUntil.hasExpired())
        m_lateEnds = 0;
    m_lateEnds |= slotBit(move.target);
    m_lateEndsUntil = QDeadlineTimer(m_moveLimit);
}

// The oldest question still waiting has had its time: unanswered, with nothing at all heard
// since it went out, it says the wheel has gone quiet.
void Conversation::checkSilence() {
    const auto question = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Command& c) {
        return c.awaits == Awaits::Position || c.awaits == Awaits::Identity;
    });
    if (question == m_waiting.end())
        return;
    const qint64 waited = question->since.elapsed();
    if (waited < AnswerTime.count()) {
        m_silence.start(std::chrono::milliseconds(AnswerTime.count() - waited));
        return;
    }
    const bool heard = m_lastArrival.isValid() && m_lastArrival.elapsed() < waited;
    expire();
    armSilence();
    if (!heard)
        emit silent();
}

void Conversation::armSilence() {
    const auto question = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Command& c) {
        return c.awaits == Awaits::Position || c.awaits == Awaits::Identity;
    });
    if (question == m_waiting.end())
        return;
    m_silence.start(std::chrono::milliseconds(
        std::max<qint64>(0, AnswerTime.count() - question->since.elapsed())));
}

void Conversation::armDeadline() {
    if (m_moves.empty()) {
        m_deadline.stop();
        return;
    }
    const auto soonest =
        std::min_element(m_moves.begin(), m_moves.end(),
                         [](const Move& a, const Move& b) { return a.deadline < b.deadline; });
    m_deadline.start(std::max<qint64>(0, soonest->deadline.remainingTime()));
}

int Conversation::movesTurning() const {
    return int(std::count_if(m_moves.begin(), m_moves.end(), [](const Move& m) {
        return m.end == End::None || m.end == End::Doubtful;
    }));
}

std::deque<Conversation::Command>::iterator Conversation::nameRead() {
    return std::find_if(m_waiting.begin(), m_waiting.end(),
                        [](const Command& c) { return c.awaits == Awaits::Names; });
}

// A read asked again before its block came waits for the same block: they end together.
QString Conversation::abandonNameRead() {
    std::erase_if(m_waiting, [](const Command& c) { return c.awaits == Awaits::Names; });
    return std::exchange(m_cameForNames, QString()) + m_held;
}

void Conversation::forgetQuestions() {
    std::erase_if(m_waiting, [](const Command& c) {
        return c.awaits != Awaits::Move && c.awaits != Awaits::Names;
    });
    m_silence.stop();
}

void Conversation::reset(const QString& why) {
    m_waiting.clear();
    m_echoes.clear();
    m_lastSlot = 0;
    m_lateEnds = 0;
    m_held.clear();
    m_cameForNames.clear();
    m_completion.stop();
    m_silence.stop();
    const std::deque<Move> moves = std::exchange(m_moves, {});
    m_deadline.stop();
    for (const Move& move : moves)
        emit moveFailed(move.number, why, 0, false);
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_Conversation.cpp"
