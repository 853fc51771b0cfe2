#pragma once

#include "RecordingLink.h"
#include "ScriptedToolkit.h"
#include "control/Controller.h"

#include <QTest>
#include <memory>

// A controller after start-up on a recording link, with scripted boxes.
struct ControllerFixture {
    RecordingLink link;
    ScriptedToolkit toolkit;
    std::unique_ptr<Controller> controller;

    ControllerFixture() {
        controller = std::make_unique<Controller>(link, toolkit);
        controller->formLoad();
    }

    Controller& c() { return *controller; }
    const ControllerState& s() { return controller->state(); }
    const Panel& panel() { return controller->panel(); }
    const MenuState& menu(MenuItem item) { return panel().menus[int(item)]; }

    // Connected, with the start-up and connect traffic and boxes forgotten.
    void connectNow() {
        controller->cmdConnectClick();
        link.takeWrites();
        toolkit.clear();
    }

    // Connected with the wheel's position reported, the flash ended and the poll sent.
    void connectAt(int filterNumber) {
        connectNow();
        link.receive(QStringLiteral("*"));
        controller->tmrGetFilterTimer();
        link.receive(QString::number(filterNumber));
        link.takeWrites();
    }
};
