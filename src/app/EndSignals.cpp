#include "EndSignals.h"

#ifdef Q_OS_UNIX

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Where the handler writes; a lock-free atomic, so reading it inside the handler is safe.
std::atomic<int> g_writeEnd{-1};

void onSignal(int number) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full socket already holds a signal that will be taken; this one adds nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd.load(), &byte, 1);
    errno = savedErrno;
}

} // namespace

EndSignals::EndSignals(std::function<void(int)> action, QObject* parent)
    : QObject(parent), m_action(std::move(action)) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    m_notifier = new QSocketNotifier(m_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndSignals::take);
    g_writeEnd.store(m_writeEnd);
    install();
}

EndSignals::~EndSignals() {
    restore();
    g_writeEnd.store(-1);
    delete m_notifier;
    for (const int end : {m_readEnd, m_writeEnd})
        if (end >= 0)
            ::close(end);
}

void EndSignals::install() {
    struct sigaction taking = {};
    taking.sa_handler = onSignal;
    sigemptyset(&taking.sa_mask);
    taking.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Taken); ++i) {
        if (::sigaction(Taken[i], nullptr, &m_previous[i]) != 0 ||
            m_previous[i].sa_handler == SIG_IGN)
            continue;
        m_installed[i] = ::sigaction(Taken[i], &taking, nullptr) == 0;
    }
}

void EndSignals::restore() {
    for (std::size_t i = 0; i < std::size(Taken); ++i)
        if (m_installed[i])
            ::sigaction(Taken[i], &m_previous[i], nullptr);
}

void EndSignals::take() {
    unsigned char numbers[16];
    const ssize_t count = ::read(m_readEnd, numbers, sizeof numbers);
    for (ssize_t i = 0; i < count; ++i)
        m_action(numbers[i]);
}

#else

EndSignals::EndSignals(std::function<void(int)> action, QObject* parent)
    : QObject(parent), m_action(std::move(action)) {}

EndSignals::~EndSignals() = default;

#endif

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_EndSignals.cpp"
