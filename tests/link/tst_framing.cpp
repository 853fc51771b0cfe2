/*
 * Feeds text to the reply cutter, the name block search and Conversation, and compares what comes
 * out with tables of strings. The cutting test takes replies off the front of a stream until none
 * is left whole, and the conversation test plays a script of writes, arrivals and quiet periods
 * into one object. The helpers in the unnamed namespace turn frames, replies and enum values into
 * the words used in the tables, so rewording a helper means rewording rows. Signals and returned
 * replies go into one list, so their order is tested too.
 */
#include "TestMain.h"
#include "link/Conversation.h"
#include "link/ReplyFramer.h"

#include <QSignalSpy>
#include <QTest>

// Where the wheel's replies end, and what each answers: the stream as an adapter hands it
// over, cut into replies and matched to the commands written, as tables.
class TestFraming : public QObject {
    Q_OBJECT
private slots:
    // Qt Test takes the rows of a slot from the slot of the same name with _data added, so the two
    // must be renamed together.
    void cut_data();
    void cut();
    void nameBlock_data();
    void nameBlock();
    void conversation_data();
    void conversation();
};

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. Other leaves the switch and gets the last return.
QString kindName(protocol::ReplyKind kind) {
    switch (kind) {
    case protocol::ReplyKind::MoveDone:
        return QStringLiteral("end");
    case protocol::ReplyKind::CommandDone:
        return QStringLiteral("done");
    case protocol::ReplyKind::Position:
        return QStringLiteral("position");
    case protocol::ReplyKind::Identity:
        return QStringLiteral("identity");
    case protocol::ReplyKind::Error:
        return QStringLiteral("error");
    case protocol::ReplyKind::NoIdentity:
        return QStringLiteral("no identity");
    case protocol::ReplyKind::Other:
        break;
    }
    return QStringLiteral("other");
}

// Queries go by the command that asked them, so a row reads "3: WFILTR". Nothing shares the last
// return, which is how an error to WLOADC comes out as "other command".
QString awaitsName(Awaits awaits) {
    switch (awaits) {
    case Awaits::Move:
        return QStringLiteral("move");
    case Awaits::Position:
        return QStringLiteral("WFILTR");
    case Awaits::Identity:
        return QStringLiteral("WIDENT");
    case Awaits::Names:
        return QStringLiteral("WREAD");
    case Awaits::ModeAnswer:
        return QStringLiteral("WSMODE");
    case Awaits::Nothing:
        break;
    }
    return QStringLiteral("other command");
}

// "text kind", as the stream was cut; replies of no kind in particular as "text other".
QStringList described(const QList<framing::Frame>& frames) {
    QStringList out;
    // The text goes in unaltered, line end included: a frame "5\r\n" of kind Position becomes
    // "5\r\n position".
    for (const framing::Frame& frame : frames)
        out.append(frame.text + u' ' + kindName(frame.kind));
    return out;
}

// "text: what it answers", and the moves' outcomes in between.
QString described(const Reply& reply) {
    // Stands when no branch below applies: the reply is no block, answers no command and ends no
    // move.
    QString answered = QStringLiteral("stray");
    if (reply.frame.nameBlock)
        answered = QStringLiteral("the block");
    else if (reply.answers)
        answered = awaitsName(*reply.answers);
    else if (reply.endsMove())
        answered = QStringLiteral("end of move %1").arg(reply.move);
    // An empty optional never equals a value, so this is false for strays and for a plain end,
    // which already has its number. An error that refuses the first move becomes "ER05: move 1".
    if (reply.answers == Awaits::Move)
        answered += QStringLiteral(" %1").arg(reply.move);
    return (reply.frame.nameBlock ? QStringLiteral("block") : reply.frame.text) +
           QStringLiteral(": ") + answered;
}

// Five names padded to eight characters, 40 in all. It starts with C, which alone would be an
// identity, and ends in blanks, so only the count tells where it stops.
const QString Block = QStringLiteral("CLEAR   RED     GREEN   BLUE    DARK    ");

} // namespace

void TestFraming::cut_data() {
    QTest::addColumn<QString>("stream");
    QTest::addColumn<bool>("complete"); // the completion time has passed
    QTest::addColumn<QStringList>("replies");
    // What stays uncut because it may be the start of a longer reply.
    QTest::addColumn<QString>("held");
    QTest::newRow("a move's end") << "*" << false << QStringList{"* end"} << "";
    QTest::newRow("a position with its line end") << "5\r\n"
                                                  << false << QStringList{"5\r\n position"} << "";
    QTest::newRow("a position merged ahead of an end")
        << "1*" << false << QStringList{"1 position", "* end"} << "";
    QTest::newRow("two ends") << "**" << false << QStringList{"* end", "* end"} << "";
    QTest::newRow("an error whole") << "ER01" << false << QStringList{"ER01 error"} << "";
    // An error takes at most two characters after ER, so the 3 is left over and becomes a reply of
    // its own.
    QTest::newRow("an error and a position")
        << "ER123" << false << QStringList{"ER12 error", "3 position"} << "";
    QTest::newRow("an error cut short waits") << "ER0" << false << QStringList{} << "ER0";
    QTest::newRow("an error cut short, once quiet")
        << "ER0" << true << QStringList{"ER0 error"} << "";
    // E may still grow into EN or ER, so nothing is cut until another character or the completion
    // time decides.
    QTest::newRow("E alone waits") << "E" << false << QStringList{} << "E";
    QTest::newRow("E alone, once quiet, is the letter")
        << "E" << true << QStringList{"E identity"} << "";
    QTest::newRow("EN") << "EN" << false << QStringList{"EN no identity"} << "";
    // X rules out both EN and ER, so E is cut at once, without the completion time.
    QTest::newRow("E and another letter")
        << "EX" << false << QStringList{"E identity", "X other"} << "";
    QTest::newRow("noise up to a reply")
        << "a\xff*" << false << QStringList{"a\xff other", "* end"} << "";
    QTest::newRow("a lone line end") << "\r\n" << false << QStringList{"\r\n other"} << "";
    QTest::newRow("identity and position")
        << "C3" << false << QStringList{"C identity", "3 position"} << "";
}

void TestFraming::cut() {
    QFETCH(QString, stream);
    QFETCH(bool, complete);
    QFETCH(QStringList, replies);
    QFETCH(QString, held);
    QList<framing::Frame> frames;
    QString rest = stream;
    // Ends when nothing is left or when the rest may still grow. Each cut must have a length above
    // zero, or the loop would never end.
    while (const std::optional<framing::Cut> cut = framing::first(rest, complete)) {
        frames.append(cut->frame);
        rest.remove(0, cut->length);
    }
    QCOMPARE(described(frames), replies);
    QCOMPARE(rest, held);
    // The two functions must agree: incomplete() is true exactly when first() held something back,
    // and false for an empty rest.
    QCOMPARE(framing::incomplete(rest), !held.isEmpty());
}

void TestFraming::nameBlock_data() {
    QTest::addColumn<QString>("came");
    QTest::addColumn<QString>("block"); // empty: none yet
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("forty") << Block << Block << ""
                           << "";
    // One short of the block. The last two columns are not compared here, since no block is found.
    QTest::newRow("thirty-nine") << Block.left(39) << ""
                                 << ""
                                 << "";
    QTest::newRow("a line end after it") << Block + "\r\n"
                                         << Block << ""
                                         << "\r\n";
    QTest::newRow("a move's end after it") << Block + "*" << Block << ""
                                           << "*";
    QTest::newRow("a position after it") << Block + "3" << Block << ""
                                         << "3";
    // Built from a QChar because a NUL inside a plain string literal would end the text there.
    QTest::newRow("a NUL before it")
        << QString(QChar(0)) + Block << Block << QString(QChar(0)) << "";
    QTest::newRow("control characters before it") << "\x07\u0085" + Block << Block << "\x07\u0085"
                                                  << "";
    QTest::newRow("a blank after it") << Block + " " << Block << ""
                                      << " ";
    // 41 characters came. The block takes the first 40, the section sign and 39 of Block, and the
    // final blank of Block is left as what came after.
    QTest::newRow("a byte a name holds, before it, is the block's")
        << QStringLiteral("\u00a7") + Block << (QStringLiteral("\u00a7") + Block).left(40) << ""
        << " ";
    // 40 characters came, but the control character does not count towards the block, so one is
    // still lacking.
    QTest::newRow("thirty-nine after noise") << "\x07" + Block.left(39) << ""
                                             << ""
                                             << "";
}

void TestFraming::nameBlock() {
    QFETCH(QString, came);
    QFETCH(QString, block);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QString gotBefore;
    QString gotAfter;
    const std::optional<QString> got = framing::nameBlock(came, &gotBefore, &gotAfter);
    // A missing block compares as the empty string, which is how the table writes "none yet".
    QCOMPARE(got.value_or(QString()), block);
    if (got) {
        QCOMPARE(gotBefore, before);
        QCOMPARE(gotAfter, after);
    }
}

// Steps: ">COMMAND" written, "<text" arrived, "~" the completion time passed. What comes out:
// each reply and what it answers, and each move's outcome, in order.
void TestFraming::conversation_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("heard");
    QTest::newRow("a digit answers the poll")
        << QStringList{">WFILTR", "<3"} << QStringList{"3: WFILTR"};
    QTest::newRow("a digit nobody asked for is stray")
        << QStringList{"<3"} << QStringList{"3: stray"};
    // ER0 is held back, and the 5 completes it to ER05 where it could have passed for slot 5. The
    // failure is listed first because the signal is emitted inside take(), before the reply is
    // returned.
    QTest::newRow("a split error refuses the move, and is no position")
        << QStringList{">WGOTO5", "<ER0", "<5"}
        << QStringList{"move 1 failed: The wheel refused the move: \"ER05\".", "ER05: move 1"};
    // The 1 came before the end, so it answers the poll and says nothing about where the move
    // stopped. Only the 3 polled after the end settles it.
    QTest::newRow("the probe's answer merged ahead of the end")
        << QStringList{">WGOTO3", ">WFILTR", "<1*", ">WFILTR", "<3"}
        << QStringList{"1: WFILTR", "*: end of move 1", "move 1 settled at 3", "3: WFILTR"};
    // The first * uses up the only open move, so the second has nothing to end.
    QTest::newRow("two ends in one read, one move")
        << QStringList{">WGOTO3", "<**", ">WFILTR", "<3"}
        << QStringList{"*: end of move 1", "*: stray", "move 1 settled at 3", "3: WFILTR"};
    // Move 1 asked for slot 3 but settles at 5: a later move replaced its target, so both are
    // judged by the last one.
    QTest::newRow("a lost end: the next move's end ends both")
        << QStringList{">WGOTO3", ">WGOTO5", "<*", ">WFILTR", "<5"}
        << QStringList{"*: end of move 1", "move 1 settled at 5", "move 2 settled at 5",
                       "5: WFILTR"};
    // One wrong slot after an end is not yet a failure. The second 2 in a row makes it one, and
    // that signal comes before the reply that caused it.
    QTest::newRow("a move that stops elsewhere, still there when asked again")
        << QStringList{">WGOTO4", "<*", ">WFILTR", "<2", ">WFILTR", "<2"}
        << QStringList{"*: end of move 1", "2: WFILTR",
                       "move 1 failed: The wheel stopped at slot 2, not at slot 4.", "2: WFILTR"};
    // Slot 1 was known before the move, so reading 1 after the end means the wheel has yet to
    // start. The move stays open, and the next * counts as its end again.
    QTest::newRow("an end that is not the move's own: the wheel has not left")
        << QStringList{">WFILTR", "<1", ">WGOTO4", "<*", ">WFILTR", "<1", "<*", ">WFILTR", "<4"}
        << QStringList{"1: WFILTR",        "*: end of move 1",    "1: WFILTR",
                       "*: end of move 1", "move 1 settled at 4", "4: WFILTR"};
    QTest::newRow("elsewhere after an end, then where it was asked")
        << QStringList{">WGOTO4", "<*", ">WFILTR", "<2", ">WFILTR", "<4"}
        << QStringList{"*: end of move 1", "2: WFILTR", "move 1 settled at 4", "4: WFILTR"};
    QTest::newRow("a lone ! is checked, and goes for noise")
        << QStringList{">WGOTO4", "<!", ">WFILTR", "<1", "<*", ">WFILTR", "<4"}
        << QStringList{"!: end of move 1", "1: WFILTR", "*: end of move 1", "move 1 settled at 4",
                       "4: WFILTR"};
    // The one 4 settles both polls. If the second poll were still waiting, ER05 would go to it and
    // the move would never be told of its refusal.
    QTest::newRow("the slot asked again after its answer was lost: the next move's refusal")
        << QStringList{">WFILTR", ">WFILTR", "<4", ">WGOTO2", "<ER05"}
        << QStringList{"4: WFILTR", "move 1 failed: The wheel refused the move: \"ER05\".",
                       "ER05: move 1"};
    QTest::newRow("the slot asked twice and answered twice")
        << QStringList{">WFILTR", ">WFILTR", "<4", "<4"} << QStringList{"4: WFILTR", "4: stray"};
    QTest::newRow("a home ends wherever home is")
        << QStringList{">WHOME ", "<*", ">WFILTR", "<1"}
        << QStringList{"*: end of move 1", "move 1 settled at 1", "1: WFILTR"};
    // WSMODE is the older command, so the 3 goes to it and only the * goes to the home.
    QTest::newRow("WSMODE answered with the slot, merged with the home's end")
        << QStringList{">WSMODE", ">WHOME ", "<3*", ">WFILTR", "<1"}
        << QStringList{"3: WSMODE", "*: end of move 1", "move 1 settled at 1", "1: WFILTR"};
    QTest::newRow("WSMODE answered with !") << QStringList{">WSMODE", ">WHOME ", "<!", "<*"}
                                            << QStringList{"!: WSMODE", "*: end of move 1"};
    QTest::newRow("EN cut after its E")
        << QStringList{">WIDENT", "<E", "<N"} << QStringList{"EN: WIDENT"};
    QTest::newRow("E alone, once quiet")
        << QStringList{">WIDENT", "<E", "~"} << QStringList{"E: WIDENT"};
    // The names message begins with * too, but it is written, not heard, and ends nothing. No poll
    // follows the home, so it ends without settling.
    QTest::newRow("a refused load is no move's end")
        << QStringList{">WLOADC", ">*" + Block + "\r\n", "<ER03", ">WHOME ", "<*", "~"}
        << QStringList{"ER03: other command", "*: end of move 1"};
    QTest::newRow("an error answers the oldest command that may be answered")
        << QStringList{">WGOTO3", ">WLOADC", "<ER03"}
        << QStringList{"move 1 failed: The wheel refused the move: \"ER03\".", "ER03: move 1"};
    // 41 characters arrive in one read. The poll is older than the read, so the leading digit goes
    // to it and the next 40 are the block.
    QTest::newRow("a late answer ahead of the block, in one read")
        << QStringList{">WFILTR", ">WREAD ", "<3" + Block}
        << QStringList{"3: WFILTR", "block: the block"};
    QTest::newRow("noise ahead of the block, quiet between")
        << QStringList{">WREAD ", "<\x07", "~", "<" + Block}
        << QStringList{"\x07: stray", "block: the block"};
    QTest::newRow("noise ahead of the block, in one read")
        << QStringList{">WREAD ", "<\x07" + Block, "~"}
        << QStringList{"\x07: stray", "block: the block"};
    QTest::newRow("a byte after the block, then the poll's answer")
        << QStringList{">WREAD ", ">WFILTR", "<" + Block + " 3"}
        << QStringList{"block: the block", " : stray", "3: WFILTR"};
    // The echo of WIDENT arrives in two pieces and is dropped across both, leaving the A. The echo
    // of WFILTR is dropped the same way, leaving the 2.
    QTest::newRow("what was written, echoed, is no reply")
        << QStringList{">WIDENT", "<WID", "<ENTA", ">WFILTR", "<WFILTR2"}
        << QStringList{"A: WIDENT", "2: WFILTR"};
    // 17 and 23 characters, cut inside the third name, so no piece ends where a name does.
    QTest::newRow("the block cut in two")
        << QStringList{">WREAD ", "<" + Block.left(17), "<" + Block.mid(17)}
        << QStringList{"block: the block"};
    QTest::newRow("a refused read")
        << QStringList{">WREAD ", "<ER04", "~"} << QStringList{"ER04: WREAD"};
    // Twelve characters are kept waiting even when the completion time passes, unlike a lone E,
    // which that time releases.
    QTest::newRow("a short block is awaited, and is no reply either")
        << QStringList{">WREAD ", "<ONE     TWO ", "~"} << QStringList{};
    QTest::newRow("the block's second piece after a pause")
        << QStringList{">WREAD ", "<" + Block.left(17), "~", "<" + Block.mid(17)}
        << QStringList{"block: the block"};
}

void TestFraming::conversation() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, heard);
    // A new object for each row, so move numbers start at 1 again, as the tables expect.
    Conversation line;
    QStringList got;
    // Emitter and receiver share a thread, so the lambda runs at once, inside take() or
    // complete(), and its line lands ahead of the replies that call returns.
    connect(&line, &Conversation::moveSettled, this, [&](int move, int slot) {
        got.append(QStringLiteral("move %1 settled at %2").arg(move).arg(slot));
    });
    connect(&line, &Conversation::moveFailed, this, [&](int move, const QString& why, int) {
        got.append(QStringLiteral("move %1 failed: %2").arg(move).arg(why));
    });
    for (const QString& step : steps) {
        // Stays empty for a write, which returns no replies; whatever a write signals is still
        // recorded.
        QList<Reply> replies;
        if (step.startsWith(u'>'))
            line.written(step.mid(1));
        else if (step.startsWith(u'<'))
            replies = line.take(step.mid(1));
        else
            replies = line.complete();
        for (const Reply& reply : replies)
            got.append(described(reply));
    }
    QCOMPARE(got, heard);
}

VEK_TEST(TestFraming)
#include "tst_framing.moc"
