#pragma once

#include <QString>

// A pseudo-terminal pair in raw mode: the program opens the slave path as its serial port,
// the wheel side reads and writes the master descriptor.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool isOpen() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    QString slavePath() const { return m_slavePath; }
    QString errorString() const { return m_error; }

    // Closes the wheel side: the program's end sees a hang-up.
    void closeMaster();
    // Closes both sides: once the program lets go of it too, the kernel may give the number
    // to the next pseudo-terminal that anyone opens.
    void close();

private:
    int m_master = -1;
    int m_slave = -1; // held open so the slave keeps its raw settings until the program opens it
    QString m_slavePath;
    QString m_error;
};
