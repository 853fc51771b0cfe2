#pragma once

#include "ReplyFramer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <optional>

// What a command written waits for at once. A move also waits for its end, later.
enum class Awaits {
    Move,       // "WGOTOn", "WHOME ": nothing at once but a refusal
    Position,   // "WFILTR": a digit
    Identity,   // "WIDENT": a letter, or "EN"
    Names,      // "WREAD ": the 40-character name block
    ModeAnswer, // "WSMODE": nothing, or "!" or the slot's digit, as some wheels answer it
    Nothing,    // "WEXITS", "WLOADx", the name-load data message: nothing, or "!"
};

// One reply of the wheel, framed, and what it answers.
struct Reply {
    framing::Frame frame;
    // The command it answers at once (its answer, or its refusal when it is an error).
    std::optional<Awaits> answers;
    // The move whose end it is, or which it refused; 0 for none.
    int move = 0;

    bool stray() const { return !answers && move == 0; }
    bool refusal() const { return frame.kind == protocol::ReplyKind::Error && !stray(); }
    bool endsMove() const { return move != 0 && !answers; }
};

// The wheel's side of the conversation as the program keeps it: the commands written and what
// each still waits for, the replies cut out of what the adapter delivers and matched to the
// commands they answer, and every move followed to its own end.
//
// The wheel answers in the order it was asked, and at once, but for the end of a move, which
// comes when the wheel has turned; moves are carried out in the order asked. So:
// - a digit answers the oldest "WFILTR" still waiting (or "WSMODE", where the wheel answers
//   that), a letter or "EN" the oldest "WIDENT", the block the oldest "WREAD ";
// - an error answers the oldest command still waiting for anything, else refuses the oldest
//   move under way;
// - "*" ends the oldest move whose end has not come; "!" acknowledges a command that waits
//   for nothing, else ends a move too, though one that the wheel's position must confirm,
//   since a lone "!" may be noise;
// - a command whose answer came answers for those before it: they were answered with nothing,
//   or their answer was lost. A command not answered within AnswerTime was taken without a
//   word (or its answer was lost), and what comes later is not its answer;
// - a reply that answers nothing is stray: noise, or an answer too late to be trusted.
//
// A move ends when the wheel says it is at the slot asked (a home move's slot is the wheel's).
// A "*" may be another move's: the late end of one that outlasted its limit, or the second end
// that some wheels say. So a position elsewhere after a "*" fails the move only when it is no
// slot the wheel may still be turning from, and only once asked again it is still there; a
// "*" whose position is the slot the move left was not its end, and the move goes on. A move
// whose end does not come within its limit, or whose position does not, is asked after
// (positionWanted) before it is failed: a lost "*" costs time, never a move the wheel made.
// When the wheel is at a later move's slot, the ends of the moves before it were lost and all
// of them are settled.
//
// What comes back of what the program wrote (an adapter that echoes, RS-485, a loopback) is no
// reply, and is left out before anything is framed.
//
// The conversation writes nothing itself; the controller writes, tells it (written), hands
// it what arrives (take) and asks for the position when it wants one.
class Conversation : public QObject {
    Q_OBJECT
public:
    // The wheel answers at once; an answer or a refusal may still be this late.
    static constexpr std::chrono::milliseconds AnswerTime{3000};
    // A reply split across reads is whole again within the adapter's latency (at most 16 ms)
    // and the line's time for a few characters; what is still incomplete after this is taken
    // as it is.
    static constexpr std::chrono::milliseconds CompletionTime{50};
    static constexpr std::chrono::milliseconds DefaultMoveLimit{30000};
    // How many times the position is asked after a move's end before the move fails for want
    // of it; a move whose end never came is asked after once.
    static constexpr int PositionAsks = 2;
    // An adapter that echoes what is written sends it back within this time, ahead of any answer.
    static constexpr std::chrono::milliseconds EchoTime{500};
    // A wheel said to be elsewhere after an end is asked again this much later: one still
    // turning has gone on by then, one that stopped is where it was.
    static constexpr std::chrono::milliseconds ConfirmTime{1500};

    explicit Conversation(QObject* parent = nullptr);

    void setMoveLimit(std::chrono::milliseconds limit) { m_moveLimit = limit; }
    std::chrono::milliseconds moveLimit() const { return m_moveLimit; }
    void setCompletionTime(std::chrono::milliseconds time) { m_completion.setInterval(time); }

    // A command reached the port. A move gets its number, which its end and outcome carry.
    int written(const QString& command);
    // What arrived: the replies it completes, matched, in order. What may still be the
    // beginning of a reply is held until the next arrival or the completion time.
    QList<Reply> take(const QString& arrived);
    // The completion time has passed since the last arrival: what is held is taken as it is.
    QList<Reply> complete();
    bool holding() const { return !m_held.isEmpty(); }

    // A "WREAD " waits for its block.
    bool namesAwaited() const;
    // The name read ends without its block (and any asked again meanwhile): what came while it
    // was due, which was not it.
    QString abandonNameRead();
    // The wheel has been quiet: the questions it was asked are not answered any more (a wheel
    // whose power was cut heard none of them); what comes next answers what is asked next.
    void forgetQuestions();
    // Another device, or none: nothing written before is answered any more, and every move
    // under way fails for this reason.
    void reset(const QString& why);

    // The number of the last move written.
    int lastMove() const { return m_lastMove; }
    // Moves asked and not yet settled or failed.
    int movesUnderWay() const { return int(m_moves.size()); }
    // Moves whose end has not come (nor their limit passed).
    int movesTurning() const;

signals:
    // Something is held that the next arrival may complete; complete() is due after
    // the completion time unless it comes.
    void completionDue();
    // The move ended at the slot asked (a home move wherever the wheel's home is).
    void moveSettled(int move, int slot);
    // The move did not end at the slot asked: refused, elsewhere, or not within its limit.
    // The slot where the wheel says it is, 0 where it has not said; unanswered when the wheel
    // said nothing of the move, neither its end nor, asked after it, where it is.
    void moveFailed(int move, const QString& reason, int slot, bool unanswered);
    // A move's end is overdue, or the position that settles it did not come.
    void positionWanted();
    // A move's limit passed without its end.
    void moveOverdue(int move);
    // A question ("WFILTR", "WIDENT") went unanswered for AnswerTime, and nothing at all came
    // meanwhile: the wheel may be off, or out of serial mode.
    void silent();

private:
    struct Command {
        Awaits awaits;
        QElapsedTimer since;
        int move = 0;
    };
    // Elsewhere: after its end the wheel said another slot, which is asked again.
    enum class End { None, Certain, Doubtful, Overdue, Elsewhere };
    struct Move {
        int number = 0;
        int target = 0; // 1 to 5; 0 for home
        End end = End::None;
        QDeadlineTimer deadline; // its limit, then the wait for its position
        QDeadlineTimer limit;    // its own limit, which a "*" that was not its end leaves
        int positionAsks = 0;
        unsigned from = 0;    // the slots (bit n for slot n) the wheel may still turn from
        int elsewhere = 0;    // where the wheel said it is after the end (End::Elsewhere)
        bool endSeen = false; // a "*" came that the wheel's position did not bear out
        QElapsedTimer asked;
    };
    struct Echo {
        QString text;
        QElapsedTimer since;
    };

    void expire();
    bool dropEchoes(bool quiet);
    unsigned turningFrom() const;
    bool blockDue() const;
    bool takeBlock(bool quiet, QList<Reply>& out);
    Reply match(const framing::Frame& frame);
    std::deque<Command>::iterator nameRead();
    Reply answer(std::deque<Command>::iterator command, const framing::Frame& frame);
    Reply refuse(const framing::Frame& frame);
    Reply end(const framing::Frame& frame, End how);
    void closeBefore(int move);
    void position(int slot, const QElapsedTimer& asked);
    void elsewhere(Move& move, qsizetype index, int slot);
    QString stoppedElsewhere(const Move& move, int slot) const;
    QString overdue(const Move& move, int slot) const;
    QString unanswered(const Move& move, double limit) const;
    void lateEndMayCome(const Move& move);
    void resolve(qsizetype through, int slot, const QString& failure);
    void checkDeadlines();
    void armDeadline();
    void checkSilence();
    void armSilence();
    QList<Reply> frameHeld(bool quiet);

    std::chrono::milliseconds m_moveLimit = DefaultMoveLimit;
    std::deque<Command> m_waiting; // written, in order, and not yet answered
    std::deque<Move> m_moves;      // asked, in order, and not yet settled or failed
    std::deque<Echo> m_echoes;     // written lately: what an echoing adapter sends back
    int m_lastMove = 0;
    int m_lastSlot = 0; // where the wheel last said it is
    // The slots of moves that failed for want of their end, whose late "*" may still come.
    unsigned m_lateEnds = 0;
    QDeadlineTimer m_lateEndsUntil;
    QString m_held;
    QString m_cameForNames; // what came while the block was due, and was not it
    QTimer m_completion;
    QTimer m_deadline;
    QTimer m_silence;
    QElapsedTimer m_lastArrival;
};
