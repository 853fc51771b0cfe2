#include "RecordingLink.h"
#include "ScriptedToolkit.h"
#include "control/Controller.h"
#include "ui/MainWindow.h"

#include <QTest>

// How long the controller takes over one received reply and over one flash tick: both run
// on the window's event loop, so they bound how busy a chatty wheel can keep the program.
// The window variants include mirroring the panel into the main window's widgets.
class BenchReplies : public QObject {
    Q_OBJECT
private slots:
    void positionReply();
    void nameBlock();
    void flashTick();
    void positionReplyWithWindow();
    void flashTickWithWindow();
};

namespace {
struct Connected {
    RecordingLink link;
    ScriptedToolkit toolkit;
    Controller controller{link, toolkit};
    Connected() {
        controller.formLoad();
        controller.cmdConnectClick();
    }
};
} // namespace

void BenchReplies::positionReply() {
    Connected c;
    QBENCHMARK {
        c.link.receive(QStringLiteral("3"));
    }
}

void BenchReplies::nameBlock() {
    Connected c;
    const QString block = QStringLiteral("CLEAR   RED     GREEN   BLUE    DARK    ");
    QBENCHMARK {
        c.controller.mnuReadFilterDataClick();
        c.link.receive(block);
        c.link.takeWrites();
    }
}

void BenchReplies::flashTick() {
    Connected c;
    QBENCHMARK {
        c.controller.tmrFlashTimer();
    }
}

// Replies alternate between two positions, so every one changes the display.
void BenchReplies::positionReplyWithWindow() {
    Connected c;
    MainWindow window(c.controller);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QBENCHMARK {
        c.link.receive(QStringLiteral("3"));
        c.link.receive(QStringLiteral("4"));
    }
}

void BenchReplies::flashTickWithWindow() {
    Connected c;
    MainWindow window(c.controller);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QBENCHMARK {
        c.controller.tmrFlashTimer();
    }
}

QTEST_MAIN(BenchReplies)
#include "bench_replies.moc"
