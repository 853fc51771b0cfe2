#pragma once

#include <QTest>
#include <QtGlobal>
#include <chrono>

// Every limit that a test waits under comes through here: Qt Test's QTRY_* (below), the waits
// on signals, processes and sockets, and any limit that a test gives the program and the
// program must meet. A native run keeps them as written. Under emulation, when qemu-user runs a
// cross build's tests or the programs under test, everything takes several times longer;
// VEK_TEST_TIME_SCALE, which only the emulated runs' test presets set, multiplies them all. A
// short limit given to the program so that it runs out (a move limit of 5 ms, a request limit
// that a dripping client misses) runs out all the sooner there, and stays as written.
namespace vektest {

// 1, or the whole number that VEK_TEST_TIME_SCALE gives; anything else there ends the test.
inline int timeScale() {
    static const int scale = [] {
        if (!qEnvironmentVariableIsSet("VEK_TEST_TIME_SCALE"))
            return 1;
        bool ok = false;
        const int given = qEnvironmentVariableIntValue("VEK_TEST_TIME_SCALE", &ok);
        if (!ok || given < 1)
            qFatal("VEK_TEST_TIME_SCALE must be a whole number from 1 up");
        return given;
    }();
    return scale;
}

inline int limit(int ms) {
    return ms * timeScale();
}

inline std::chrono::milliseconds limit(std::chrono::milliseconds ms) {
    return ms * timeScale();
}

} // namespace vektest

// Qt Test's QTRY_VERIFY, QTRY_COMPARE and their _WITH_TIMEOUT and 2 forms all wait through
// QTRY_IMPL: this is Qt 6.4's own (Debian 12's), with the limit scaled.
// clang-format off
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout) \
    const int qt_test_timeoutValue = vektest::limit(timeout); \
    const int qt_test_step = qt_test_timeoutValue < 350 ? qt_test_timeoutValue / 7 + 1 : 50; \
    { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) } \
    QTRY_TIMEOUT_DEBUG_IMPL(expr, qt_test_timeoutValue, qt_test_step)
// clang-format on
