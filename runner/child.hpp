// The child: what it does between fork and exec, prepared beforehand, how it
// is started (fork, or the first process of new namespaces), and the guard
// that reaps it.
#pragma once

#include "deadline.hpp"
#include "descriptors.hpp"
#include "launch.hpp"

#include <array>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <linux/filter.h>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <utility>

namespace ahoj_test {

// Only async-signal-safe calls may follow the fork, so all of it is ready.
struct ChildPlan {
    const char* path;
    char** argv;
    char** envp;
    std::array<int, 3> fds; // what becomes descriptors 0 to 2; -1: left closed
    std::array<bool, NSIG> ignored{};
    sigset_t blocked{};
    std::array<std::pair<int, rlimit>, 3> limits{};
    std::size_t limit_count = 0;
    const char* directory;
    const char* dev;  // bound over /dev in a mount namespace of its own, unless empty
    int cgroup_procs; // a cgroup's cgroup.procs, to move into; -1: none
    bool trace;
    bool fixed_addresses;
    sock_fprog filter{};
    bool as_nobody;    // started by user and group 65534, the filter loaded before
    int report;        // the call that failed and its errno go here
    itimerval alarm{}; // armed last before exec, unless zero
    Channel::Job job = Channel::Job::None; // of the terminal on descriptor 1
    bool unshare_user = false;             // a user namespace of its own, last
};

pid_t start(const ChildPlan& plan, bool pid_one);

// A mount namespace of the caller's own, in which / (or, in a chroot whose root
// is no mount point, /dev) is private; false where none can be made. Only
// async-signal-safe calls, for the child after fork.
bool enter_private_mount_namespace();

// Throws, naming the call, when the child reported on `report` that it could
// not become the program; the pipe is empty once exec has closed it. Waits
// until the deadline at most.
void throw_if_not_started(const Fd& report, Clock::time_point deadline);

// Kills and reaps the child if the run is abandoned half-way.
struct ChildGuard {
    pid_t pid;
    bool reaped = false;
    explicit ChildGuard(pid_t child) : pid(child) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard();
};

} // namespace ahoj_test
