#pragma once

#include "TimeLimits.h"

#include <QTest>
#include <functional>

// Several test classes in one program, each run alone by the name of its file:
//   build/tests/control/tst_control tst_replies [Qt Test's options]
// ctest runs each file's class as a test of its own, in a process of its own. Without a name
// the program runs every class it holds.
namespace vektest {

using Run = std::function<int(int argc, char** argv)>;

// Registers the class of the file at path; returns true for use in a static initialiser.
bool add(const char* path, Run run);

} // namespace vektest

// In place of QTEST_MAIN: registers the file's test class with the program's main.
#define VEK_TEST(TestClass)                                                                        \
    [[maybe_unused]] static const bool vektestRegistered_##TestClass =                             \
        vektest::add(__FILE__, [](int argc, char** argv) {                                         \
            TestClass test;                                                                        \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            return QTest::qExec(&test, argc, argv);                                                \
        });
