#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <functional>
#include <iterator>

// SIGTERM, SIGINT and SIGHUP, which end a program where it stands, turned into a call made
// from the event loop, where the program may still release what it holds (a serial port's
// lock file) before it ends. The handler only writes the signal's number to a socket; the
// event loop reads it and calls the action with that number.
//
// One at a time in a process. While it lives, the three signals no longer end the program on
// their own: the action must. A signal that was ignored at start (nohup) stays ignored.
// Without POSIX signals (Windows) it takes nothing and is not valid.
class EndSignals : public QObject {
    Q_OBJECT
public:
    explicit EndSignals(std::function<void(int signal)> action, QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False when the socket could not be made; the signals then act as they did.
    bool isValid() const { return m_notifier != nullptr; }

private:
    std::function<void(int)> m_action;
    QSocketNotifier* m_notifier = nullptr;
#ifdef Q_OS_UNIX
    static constexpr int Taken[] = {SIGTERM, SIGINT, SIGHUP};

    void take();
    void install();
    void restore();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    struct sigaction m_previous[std::size(Taken)] = {};
    bool m_installed[std::size(Taken)] = {};
#endif
};
