#pragma once
// Runs a piece of a test in a forked child: to kill a writer midway, to drop
// root's rights (CI runs as root, and root writes into read-only folders),
// or to turn a hang into a failure with an alarm.
#include <cerrno>
#include <cstdio>
#include <functional>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace kxtest {

struct ChildOptions {
    bool unprivileged = false; // run as nobody (65534)
    unsigned alarmSeconds = 60; // SIGALRM ends a child that hangs
};

// The child's exit code, or 200 + the signal that ended it (SIGALRM: it
// hung), or 100..102 when the child could not be started as asked.
inline int RunInChild(const std::function<int()>& body, ChildOptions options = {})
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return 100;
    if (child == 0) {
        ::alarm(options.alarmSeconds);
        if (options.unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(101);
        const int result = body();
        std::fflush(nullptr);
        ::_exit(result);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 102;
    }
    if (WIFSIGNALED(status))
        return 200 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

} // namespace kxtest
