#include "timing.hpp"

#include "argv.hpp"
#include "printing.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace bench {
namespace {

double now_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void time_one_run(Candidate& c)
{
    rusage usage{};
    const double start = now_us();
    const int status = wait_for(spawn(c.argv, -1), usage);
    const double elapsed = now_us() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(c.argv[0] + " did not exit with status 0");
    }
    c.microseconds.push_back(elapsed);
    c.minor_faults.push_back(usage.ru_minflt);
}

} // namespace

// C libraries walk the environment at start-up, so an inherited one would make
// the figures depend on whoever runs the benchmark. posix_spawn, not the
// runner's fork: measured here, fork and exec took 1.39 times as long for the
// physical floor, more than the differences that the benchmark is after.
pid_t spawn(const std::vector<std::string>& args, int err_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<std::string> strings = args;
    auto argv = ahoj_test::pointers(strings);
    std::array<char*, 1> no_environment{nullptr};
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), no_environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        die("cannot run " + args[0] + ": " + std::strerror(failed));
    }
    return pid;
}

// wait4's peak resident size is useless here, since a posix_spawn child starts
// out as a copy of the parent.
int wait_for(pid_t pid, rusage& usage)
{
    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            die("wait4: " + std::string(std::strerror(errno)));
        }
    }
    return status;
}

void time_rounds(std::vector<Candidate>& candidates, int rounds, int warm_up,
                 std::mt19937_64& random)
{
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    for (int round = 0; round < warm_up + rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t k : order) {
            time_one_run(candidates[k]);
        }
    }
    for (auto& c : candidates) {
        c.microseconds.erase(c.microseconds.begin(), c.microseconds.begin() + warm_up);
        c.minor_faults.erase(c.minor_faults.begin(), c.minor_faults.begin() + warm_up);
    }
}

} // namespace bench
