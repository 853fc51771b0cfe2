/*
 * Picks the program a test runs and launches it, with environment variables read on each call
 * deciding its folder and any emulator.
 */
#include "Programs.h"

#include <QDir>
#include <QFileInfo>

QString vektest::program(const QString& built) {
    const QString folder = qEnvironmentVariable("VEK_TEST_PROGRAMS");
    return folder.isEmpty() ? built : QDir(folder).filePath(QFileInfo(built).fileName());
}

QStringList vektest::command(const QString& program, const QStringList& arguments) {
    return QProcess::splitCommand(qEnvironmentVariable("VEK_TEST_EMULATOR")) +
           QStringList{program} + arguments;
}

void vektest::start(QProcess& process, const QString& program, const QStringList& arguments) {
    QStringList line = command(program, arguments);
    // Without an emulator the split yields nothing, so the program itself comes first.
    const QString runner = line.takeFirst();
    process.start(runner, line);
}
