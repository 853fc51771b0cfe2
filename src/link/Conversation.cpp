#include "Conversation.h"

#include "Protocol.h"
#include "text/Printable.h"

#include <algorithm>

namespace {

using protocol::ReplyKind;

// Bounds for a wheel that never answers while a client keeps asking: the commands of a few
// seconds wait at most, and the oldest of too many moves asked is given up.
constexpr qsizetype MaxWaiting = 1000;
constexpr qsizetype MaxMoves = 100;
// What is held while a name block is due, when the line does not go quiet.
constexpr qsizetype MaxHeld = 1024;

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
    if (awaits == Awaits::Move) {
        written.move = ++m_lastMove;
        m_moves.push_back({m_lastMove, target, End::None, QDeadlineTimer(m_moveLimit)});
        if (qsizetype(m_moves.size()) > MaxMoves) {
            const Move oldest = m_moves.front();
            m_moves.pop_front();
            emit moveFailed(oldest.number,
                            QStringLiteral("Too many moves were asked before its end came."), 0);
        }
        armDeadline();
    }
    m_waiting.push_back(written);
    if (qsizetype(m_waiting.size()) > MaxWaiting) {
        const auto oldest = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Command& c) {
            return c.awaits != Awaits::Names;
        });
        m_waiting.erase(oldest == m_waiting.end() ? m_waiting.begin() : oldest);
    }
    return written.move;
}

QList<Reply> Conversation::take(const QString& arrived) {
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

// The block is 40 characters. Fewer that go quiet are not it: an error alone refuses the
// read; anything else is replies or noise, and the read goes on waiting. More than 40 wait
// for the line to go quiet, so that what came around the block can be told from it.
bool Conversation::takeBlock(bool quiet, QList<Reply>& out) {
    constexpr qsizetype length = protocol::NameBlockLength;
    quiet = quiet || m_held.size() > MaxHeld;
    if (m_held.size() < length) {
        if (!quiet)
            return false;
        const QString came = std::exchange(m_held, QString());
        m_cameForNames += came;
        if (framing::errorAlone(came)) {
            out.append(answer(nameRead(), {came, ReplyKind::Error, false}));
            return true;
        }
        for (const framing::Frame& frame : framing::all(came))
            out.append(match(frame));
        return true;
    }
    QString block;
    if (m_held.size() == length) {
        block = std::exchange(m_held, QString());
    } else {
        if (!quiet)
            return false;
        QString before;
        QString after;
        block = *framing::nameBlock(m_held, &before, &after);
        m_held = after;
        m_cameForNames += before;
        for (const framing::Frame& frame : framing::all(before))
            out.append(match(frame));
    }
    m_cameForNames.clear();
    out.append(answer(nameRead(), {block, ReplyKind::Other, true}));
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
        position(protocol::replyPosition(frame.text));
    if (reply.move != 0 && frame.kind == ReplyKind::Error) {
        const auto move = std::find_if(m_moves.begin(), m_moves.end(),
                                       [&](const Move& m) { return m.number == reply.move; });
        if (move != m_moves.end()) {
            m_moves.erase(move);
            emit moveFailed(
                reply.move,
                QStringLiteral("The wheel refused the move: %1.").arg(quoted(frame.text)), 0);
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
        QStringLiteral("The wheel answered the move with the error %1.").arg(quoted(frame.text)),
        0);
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
// surely ended settles, with all before it, whose ends were lost. None there: the last move
// that surely ended stopped elsewhere. Only doubtful ends: a "!" was noise, and the move goes
// on; a move whose limit passed has its answer.
void Conversation::position(int slot) {
    const auto ended = std::find_if(m_moves.begin(), m_moves.end(),
                                    [](const Move& m) { return m.end == End::None; });
    const qsizetype endedCount = ended - m_moves.begin();
    if (endedCount == 0)
        return;
    qsizetype lastCertain = -1;
    for (qsizetype i = 0; i < endedCount; ++i)
        if (m_moves[i].end == End::Certain)
            lastCertain = i;
    for (qsizetype j = std::max<qsizetype>(lastCertain, 0); j < qsizetype(m_moves.size()); ++j)
        if (m_moves[j].target == slot || m_moves[j].target == 0)
            return resolve(j, slot, QString());
    if (lastCertain >= 0)
        return resolve(lastCertain, slot,
                       QStringLiteral("The wheel stopped at slot %1, not at slot %2.")
                           .arg(slot)
                           .arg(m_moves[lastCertain].target));
    for (qsizetype i = 0; i < endedCount; ++i) {
        if (m_moves[i].end == End::Doubtful) {
            m_moves[i].end = End::None;
        } else if (m_moves[i].end == End::Overdue) {
            return resolve(i, slot,
                           QStringLiteral("The wheel did not report the end of the move within "
                                          "%1 s; it is at slot %2.")
                               .arg(double(m_moveLimit.count()) / 1000.0)
                               .arg(slot));
        }
    }
}

// The moves up to this one are over: the ones before it were followed by another.
void Conversation::resolve(qsizetype through, int slot, const QString& failure) {
    QList<Move> over(m_moves.begin(), m_moves.begin() + through + 1);
    m_moves.erase(m_moves.begin(), m_moves.begin() + through + 1);
    closeBefore(over.back().number);
    armDeadline();
    for (const Move& move : over) {
        if (move.number == over.back().number && !failure.isEmpty())
            emit moveFailed(move.number, failure, slot);
        else
            emit moveSettled(move.number, slot);
    }
}

// A limit passed: the position is asked for; asked for in vain, the move fails.
void Conversation::checkDeadlines() {
    bool want = false;
    QList<std::pair<int, QString>> failed;
    QList<int> overdue;
    const double limit = double(m_moveLimit.count()) / 1000.0;
    for (Move& move : m_moves) {
        if (!move.deadline.hasExpired())
            continue;
        if (move.end == End::None || move.end == End::Doubtful) {
            move.end = End::Overdue;
            overdue.append(move.number);
        } else if (move.positionAsks >= (move.end == End::Certain ? PositionAsks : 1)) {
            failed.append({move.number,
                           move.end == End::Certain
                               ? QStringLiteral("The wheel reported the end of the move, but not "
                                                "where it stopped.")
                               : QStringLiteral("The wheel did not report the end of the move "
                                                "within %1 s, nor where it is.")
                                     .arg(limit)});
            continue;
        }
        ++move.positionAsks;
        move.deadline = QDeadlineTimer(AnswerTime);
        want = true;
    }
    for (const auto& [number, reason] : failed) {
        std::erase_if(m_moves, [number = number](const Move& m) { return m.number == number; });
        emit moveFailed(number, reason, 0);
    }
    armDeadline();
    for (int number : overdue)
        emit moveOverdue(number);
    if (want)
        emit positionWanted();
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

void Conversation::reset(const QString& why) {
    m_waiting.clear();
    m_held.clear();
    m_cameForNames.clear();
    m_completion.stop();
    const std::deque<Move> moves = std::exchange(m_moves, {});
    m_deadline.stop();
    for (const Move& move : moves)
        emit moveFailed(move.number, why, 0);
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_Conversation.cpp"
