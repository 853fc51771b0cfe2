#include "Programs.h"

#include <QDir>
#include <QFileInfo>

QString vektest::program(const QString& built) {
    const QString folder = qEnvironmentVariable("VEK_TEST_PROGRAMS");
    return folder.isEmpty() ? built : QDir(folder).filePath(QFileInfo(built).fileName());
}

void vektest::start(QProcess& process, const QString& program, const QStringList& arguments) {
    QStringList emulator = QProcess::splitCommand(qEnvironmentVariable("VEK_TEST_EMULATOR"));
    if (emulator.isEmpty()) {
        process.start(program, arguments);
        return;
    }
    const QString runner = emulator.takeFirst();
    process.start(runner, emulator + QStringList{program} + arguments);
}
