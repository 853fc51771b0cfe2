#pragma once

#include "Pty.h"
#include "TimeLimits.h"
#include "WheelSimulator.h"

#include <QFile>
#include <QTest>

// Everything the wheel has heard once it has surely heard all the program wrote so far: a
// marker written afterwards on the same line arrives after it, and the list is taken when the
// marker is in. A check that nothing went out then cannot run before it could have.
inline QStringList heardSoFar(const Pty& pty, const WheelSimulator& wheel) {
    static const QString marker = QStringLiteral("WSMODE"); // a command the wheel does not answer
    const qsizetype before = wheel.received().count(marker);
    QFile line(pty.slavePath());
    if (!line.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || line.write("WSMODE") != 6)
        return {QStringLiteral("(the marker could not be written)")};
    if (!QTest::qWaitFor([&] { return wheel.received().count(marker) > before; }, 5000))
        return {QStringLiteral("(the marker did not arrive)")};
    QStringList heard = wheel.received();
    heard.removeAt(heard.lastIndexOf(marker));
    return heard;
}
