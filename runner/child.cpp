#include "child.hpp"

#include "argv.hpp"
#include "fail.hpp"
#include "privilege.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ahoj_test {
namespace {

struct Report {
    int error;
    std::array<char, 48> call;
};

[[noreturn]] void give_up(const ChildPlan& plan, const char* call)
{
    Report report{errno, {}};
    for (std::size_t i = 0; call[i] != '\0' && i + 1 < report.call.size(); ++i) {
        report.call[i] = call[i];
    }
    [[maybe_unused]] const auto written = write(plan.report, &report, sizeof report);
    _exit(127);
}

void set_descriptors(const ChildPlan& plan)
{
    for (int target = 0; target < 3; ++target) {
        const int source = plan.fds[static_cast<std::size_t>(target)];
        if (source < 0) {
            close(target);
        } else if (dup2(source, target) != target) {
            give_up(plan, "dup2");
        }
    }
    // Everything else we hold, the report pipe included, is gone at exec.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        give_up(plan, "close_range");
    }
    // After dup2, which a limit on descriptors would refuse descriptor 2.
    for (std::size_t i = 0; i < plan.limit_count; ++i) {
        const auto& [resource, limit] = plan.limits[i];
        if (setrlimit(static_cast<__rlimit_resource>(resource), &limit) != 0) {
            give_up(plan, "setrlimit");
        }
    }
}

[[noreturn]] void wait_for_death()
{
    for (;;) {
        pause();
    }
}

// A helper that stays until its parent has gone, holding nothing open but
// `kept` (-1: nothing), which it closes itself.
bool stays_with_parent(int kept)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return false;
    }
    if (kept < 0) {
        return syscall(SYS_close_range, 0U, ~0U, 0) == 0;
    }
    const auto fd = static_cast<unsigned>(kept);
    return (fd == 0 || syscall(SYS_close_range, 0U, fd - 1, 0) == 0) &&
           syscall(SYS_close_range, fd + 1, ~0U, 0) == 0;
}

// The session the child's own and the terminal its controlling one; as job
// control leaves a job in the background, another group in the foreground. The
// kernel stops a background group's write (SIGTTOU) only where the group is
// not orphaned, that is, where one of its processes has a parent in another
// group of the session, as a job's have in its shell: a helper of that group
// joins it. That helper is stopped with the program at its write, so it lets
// go of every descriptor (the report pipe among them, whose end tells that
// exec came) before it says that it has joined.
void take_terminal(const ChildPlan& plan)
{
    if (plan.job == Channel::Job::None) {
        return;
    }
    if (setsid() < 0 || ioctl(1, TIOCSCTTY, 0) != 0) {
        give_up(plan, "setsid or ioctl(TIOCSCTTY)");
    }
    if (plan.job == Channel::Job::Leader) {
        return;
    }
    std::array<int, 2> joined{};
    if (pipe2(joined.data(), O_CLOEXEC) != 0) {
        give_up(plan, "pipe2");
    }
    const pid_t group = getpid();
    const bool orphaned = plan.job == Channel::Job::Orphaned;
    const pid_t foreground = fork();
    if (foreground == 0) {
        if (setpgid(0, 0) != 0 || !stays_with_parent(joined[1])) {
            _exit(127);
        }
        if (!orphaned && fork() == 0) {
            if (setpgid(0, group) != 0 || !stays_with_parent(joined[1]) ||
                write(joined[1], "", 1) != 1 || close(joined[1]) != 0) {
                _exit(127);
            }
            wait_for_death();
        }
        close(joined[1]);
        wait_for_death();
    }
    std::array<char, 1> byte{};
    if (foreground < 0 || (setpgid(foreground, foreground) != 0 && errno != EACCES) ||
        tcsetpgrp(1, foreground) != 0 || close(joined[1]) != 0 ||
        (!orphaned && read(joined[0], byte.data(), 1) != 1) || close(joined[0]) != 0) {
        give_up(plan, "fork, setpgid, tcsetpgrp or the helper joining the group");
    }
}

} // namespace

bool enter_private_mount_namespace()
{
    // Private, so that a bind reaches no other namespace. In a chroot whose
    // root is no mount point, the mount of /dev is the one to make so.
    return unshare(CLONE_NEWNS) == 0 &&
           (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ||
            mount(nullptr, "/dev", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
}

namespace {

// Before the user changes: only root may make the namespace and bind.
void replace_dev(const ChildPlan& plan)
{
    if (plan.dev[0] == '\0') {
        return;
    }
    if (!enter_private_mount_namespace()) {
        give_up(plan, "unshare(CLONE_NEWNS), or mount(MS_PRIVATE) of / and of /dev");
    }
    if (mount(plan.dev, "/dev", nullptr, MS_BIND, nullptr) != 0) {
        give_up(plan, "mount(MS_BIND, /dev)");
    }
}

// Only exec, and setting the user and group of a privileged start, come after
// the filter, which allows those calls (seccomp_filter.cpp) and may refuse any
// other. No new privileges would undo a set-user-ID start, so that one has the
// filter loaded by root, which needs no such promise.
void load_filter(const ChildPlan& plan)
{
    if (plan.filter.len == 0) {
        return;
    }
    if (!plan.as_nobody && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        give_up(plan, "prctl(PR_SET_NO_NEW_PRIVS)");
    }
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &plan.filter) != 0) {
        give_up(plan, "seccomp(SECCOMP_SET_MODE_FILTER)");
    }
}

void become_nobody(const ChildPlan& plan)
{
    if (setgroups(0, nullptr) != 0) {
        give_up(plan, "setgroups");
    }
    if (setgid(nobody) != 0) {
        give_up(plan, "setgid");
    }
    if (setuid(nobody) != 0) {
        give_up(plan, "setuid");
    }
}

[[noreturn]] void become_program(const ChildPlan& plan)
{
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction action {};
        action.sa_handler = plan.ignored[static_cast<std::size_t>(s)] ? SIG_IGN : SIG_DFL;
        sigaction(s, &action, nullptr); // fails, harmlessly, for SIGKILL, SIGSTOP and the like
    }
    if (plan.directory[0] != '\0' && chdir(plan.directory) != 0) {
        give_up(plan, "chdir");
    }
    set_descriptors(plan);
    take_terminal(plan);
    replace_dev(plan);
    if (plan.cgroup_procs >= 0 && write(plan.cgroup_procs, "0", 1) != 1) {
        give_up(plan, "write(cgroup.procs)");
    }
    if (plan.fixed_addresses && personality(ADDR_NO_RANDOMIZE) < 0) {
        give_up(plan, "personality(ADDR_NO_RANDOMIZE)");
    }
    if (plan.trace && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        give_up(plan, "ptrace(PTRACE_TRACEME)");
    }
    if (sigprocmask(SIG_SETMASK, &plan.blocked, nullptr) != 0) {
        give_up(plan, "sigprocmask");
    }
    load_filter(plan);
    if (plan.as_nobody) {
        become_nobody(plan);
    }
    if (plan.unshare_user && unshare(CLONE_NEWUSER) != 0) {
        give_up(plan, "unshare(CLONE_NEWUSER)");
    }
    // Last, so that it falls in exec or after: it may still fire before, and
    // ends the child by the same signal then.
    if ((plan.alarm.it_value.tv_sec != 0 || plan.alarm.it_value.tv_usec != 0) &&
        setitimer(ITIMER_REAL, &plan.alarm, nullptr) != 0) {
        give_up(plan, "setitimer(ITIMER_REAL)");
    }
    execve(plan.path, plan.argv, plan.envp);
    give_up(plan, "execve");
}

} // namespace

// fork, or for the first process of new namespaces the clone system call that
// fork is made of.
pid_t start(const ChildPlan& plan, bool pid_one)
{
    const pid_t pid =
        pid_one ? static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWPID | SIGCHLD,
                                             nullptr, nullptr, nullptr, nullptr))
                : fork();
    if (pid == 0) {
        become_program(plan);
    }
    if (pid < 0) {
        fail(pid_one ? "clone(CLONE_NEWUSER | CLONE_NEWPID)" : "fork");
    }
    return pid;
}

void throw_if_not_started(const Fd& report, Clock::time_point deadline)
{
    pollfd ready{report.get(), POLLIN, 0};
    if (poll(&ready, 1, remaining_ms(deadline)) == 0) {
        throw std::runtime_error("the child neither started the program nor said why within "
                                 "the hang bound");
    }
    Report said{};
    if (read(report.get(), &said, sizeof said) == sizeof said) {
        throw std::system_error(said.error, std::generic_category(),
                                "in the child, " + std::string(said.call.data()));
    }
}

ChildGuard::~ChildGuard()
{
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, __WALL);
    }
}

} // namespace ahoj_test
