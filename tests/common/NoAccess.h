#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <sys/stat.h>
#include <unistd.h>

// Drops the rights to a device for the duration: no mode bits, and a root process
// (which ignores mode bits) acts as nobody.
class NoAccess {
public:
    explicit NoAccess(const QString& path) : m_path(QFile::encodeName(path)) {
        struct stat info {};
        ::stat(m_path.constData(), &info);
        m_mode = info.st_mode & 07777;
        ::chmod(m_path.constData(), 0);
        if (::geteuid() == 0 && ::seteuid(65534) == 0)
            m_wasRoot = true;
    }
    ~NoAccess() {
        // A test that went on as nobody would fail later for reasons of its own.
        if (m_wasRoot && ::seteuid(0) != 0)
            qFatal("NoAccess could not return to root");
        ::chmod(m_path.constData(), m_mode);
    }
    NoAccess(const NoAccess&) = delete;
    NoAccess& operator=(const NoAccess&) = delete;

private:
    QByteArray m_path;
    mode_t m_mode = 0;
    bool m_wasRoot = false;
};
