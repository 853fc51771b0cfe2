/*
 * Holds a test program's main: the test files' static initialisers fill a map of classes by file
 * name, and main then runs the named class, or each in turn, and returns the sum of their
 * failures.
 */
#include "TestMain.h"
#include "TestMain.h"

#include <QFileInfo>
#include <QMap>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef VEK_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// A static inside the function is made at its first use, so a registration works whichever file's
// static initialisers run first.
QMap<QString, vektest::Run>& registered() {
    static QMap<QString, vektest::Run> classes;
    return classes;
}

} // namespace

bool vektest::add(const char* path, Run run) {
    registered().insert(QFileInfo(QString::fromUtf8(path)).completeBaseName(), std::move(run));
    return true;
}

// The application is made once, as QTEST_MAIN makes it; each class is then run with the
// program's name and the options that follow the class's name.
int main(int argc, char* argv[]) {
    TestApplication app(argc, argv);
#ifdef VEK_TEST_WIDGETS
    app.setAttribute(Qt::AA_Use96Dpi, true);
#endif
    const bool named = argc > 1 && argv[1][0] != '-';
    if (named && !registered().contains(QString::fromUtf8(argv[1]))) {
        std::fprintf(stderr, "%s holds no test %s; it holds: %s\n", argv[0], argv[1],
                     qPrintable(QStringList(registered().keys()).join(u' ')));
        return 2;
    }
    std::vector<char*> options{argv[0]};
    // With the arguments tst_replies -v2, the class gets the program's name and -v2.
    options.insert(options.end(), argv + (named ? 2 : 1), argv + argc);
    int failures = 0;
    for (auto it = registered().cbegin(); it != registered().cend(); ++it)
        if (!named || it.key() == QLatin1String(argv[1]))
            failures += it.value()(int(options.size()), options.data());
    return failures;
}
