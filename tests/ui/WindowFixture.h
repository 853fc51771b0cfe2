#pragma once

#include "RecordingLink.h"
#include "ScriptedToolkit.h"
#include "TimeLimits.h"
#include "control/Controller.h"
#include "ui/MainWindow.h"

#include <QTest>
#include <memory>

// The main window on a controller after start-up, shown and active, with a recording link
// and scripted boxes instead of a port and a user.
struct WindowFixture {
    RecordingLink link;
    ScriptedToolkit toolkit;
    Controller controller{link, toolkit};
    MainWindow window{controller};

    explicit WindowFixture(bool show = true) {
        controller.formLoad();
        if (show)
            showWindow();
    }

    bool showWindow() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowExposed(&window) && QTest::qWaitForWindowActive(&window);
    }

    // Connected, with the connect traffic and its message box forgotten.
    void connectNow() {
        controller.cmdConnectClick();
        link.takeWrites();
        toolkit.clear();
    }

    template <typename W = QWidget> W* find(const QString& name) const {
        return window.findChild<W*>(name);
    }
};
