#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The project's programs that tests start as processes of their own (the service, the panel,
// the simulator), all started through here.
namespace vektest {

// The program that the build made at the given path; or, where VEK_TEST_PROGRAMS names a
// folder, the program of the same name there, so that the same tests check another build of
// it, such as the programs of an unpacked package.
QString program(const QString& built);

// Starts the program. Where VEK_TEST_EMULATOR is set (a cross build's tests set it to their
// qemu-user, and so may whoever tests a foreign package's programs) it runs under that
// emulator: the kernel does not start another architecture's programs by itself here.
void start(QProcess& process, const QString& program, const QStringList& arguments = {});

// The command line that start() runs: the emulator, if any, the program and its arguments.
// For a program started through another (a shell that sets its environment first).
QStringList command(const QString& program, const QStringList& arguments = {});

} // namespace vektest
