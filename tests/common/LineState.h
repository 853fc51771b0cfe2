#pragma once

#include <QFile>
#include <QString>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// The line settings that a device itself holds, read and written through its own path,
// whatever any component believes it set.
namespace linestate {

inline termios read(const QString& device) {
    termios tio{};
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        tcgetattr(fd, &tio);
        ::close(fd);
    }
    return tio;
}

// 9600 baud, two stop bits and hardware flow control: what a port left by another program
// may hold, and none of it what the wheel runs.
inline void setForeign(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    termios tio{};
    tcgetattr(fd, &tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag |= CSTOPB | CRTSCTS;
    tcsetattr(fd, TCSANOW, &tio);
    ::close(fd);
}

// "19200,N,8,1" without flow control. A pseudo-terminal always runs 8 bits without parity,
// so there speed, stop bits and flow control are what tells the settings apart.
inline bool isWheelLine(const termios& tio) {
    return cfgetospeed(&tio) == B19200 && (cfgetispeed(&tio) == B19200 || cfgetispeed(&tio) == 0) &&
           (tio.c_cflag & CSIZE) == CS8 && !(tio.c_cflag & PARENB) && !(tio.c_cflag & CSTOPB) &&
           !(tio.c_cflag & CRTSCTS);
}

inline QString describe(const termios& tio) {
    return QStringLiteral("speed %1/%2, cflag 0%3")
        .arg(cfgetospeed(&tio))
        .arg(cfgetispeed(&tio))
        .arg(tio.c_cflag, 0, 8);
}

} // namespace linestate
