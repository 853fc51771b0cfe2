#pragma once

#include "control/Toolkit.h"

#include <QString>
#include <cstdlib>

// No user: a box that opens here is a fault, since the network devices run unattended.
class NoUser : public Toolkit {
public:
    void messageBox(const QString&) override { std::abort(); }
    int yesNoBox(const QString&) override { std::abort(); }
    QString inputBox(const QString&, const QString&) override { std::abort(); }
    void beep() override {}
    void reportError(int, const QString&) override { std::abort(); }
    void endProgram() override {}
};
