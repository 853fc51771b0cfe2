/*
 * Opens the pair, makes both ends raw and the master non-blocking; a failed open leaves both
 * descriptors at -1 and the reason in m_error.
 */
#include "Pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

Pty::Pty() {
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        m_master = m_slave = -1;
        return;
    }
    termios tio{};
    tcgetattr(m_slave, &tio);
    // Raw mode stops echo, line editing and carriage return translation, so bytes pass unchanged.
    cfmakeraw(&tio);
    tcsetattr(m_slave, TCSANOW, &tio);
    tcgetattr(m_master, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_master, TCSANOW, &tio);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = QString::fromLocal8Bit(name);
}

Pty::~Pty() {
    close();
}

void Pty::close() {
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
    // The -1 lets the destructor follow an explicit close() without closing the number twice.
    m_slave = -1;
}

void Pty::closeMaster() {
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}
