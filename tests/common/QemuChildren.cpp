// Linked into the test programs of a build whose tests run under qemu-user (tests/CMakeLists.txt),
// so that they can start programs of their own.
//
// QProcess starts a child through Qt's forkfd, which asks the kernel once whether it has
// process file descriptors (a waitid of type P_PIDFD on a descriptor that cannot be one: EBADF
// says yes) and then starts every child with clone(CLONE_PIDFD). qemu-user 7.2 passes the
// question on to the kernel, which says yes, but refuses such a clone itself (EINVAL), and so
// QProcess could start nothing. Defined in the program, this syscall() is the one that Qt's
// libraries call: it gives that question the answer of a kernel without process descriptors,
// and forkfd starts children with fork, as it does there. Every other call goes to the C
// library's.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/syscall.h>

namespace {

constexpr int PidfdType = 3; // P_PIDFD in <linux/wait.h>

using Syscall = long (*)(long, ...);

Syscall librarySyscall() {
    static const auto found = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    return found;
}

} // namespace

// A system call takes at most six arguments, each passed as a machine word.
extern "C" long syscall(long number, ...) noexcept {
    long a[6];
    va_list arguments;
    va_start(arguments, number);
    for (long& argument : a)
        argument = va_arg(arguments, long);
    va_end(arguments);
    if (number == SYS_waitid && int(a[0]) == PidfdType) {
        errno = EINVAL;
        return -1;
    }
    return librarySyscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
