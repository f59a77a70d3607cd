// A launch: the conditions that a run is started under, and what came out of
// it, with the printing of both that a failing case shows.
#pragma once

#include "channels.hpp"
#include "privilege.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ahoj_test {

// System calls made to fail with an error, as a network or FUSE file system,
// a full quota or a sandbox would answer: on descriptor 1 only, or wherever
// they are made. An error of 0 makes them return 0 without doing anything.
// A sandbox's filter may instead kill the process on them, or trap them,
// which raises SIGSYS: both end it by SIGSYS before the call is made.
// Every occurrence is refused by the seccomp filter (seccomp_filter.cpp);
// one occurrence, or one and every later one, by the trace (trace.cpp); the
// rerun line does either through strace -e inject (rerun.cpp).
struct Injection {
    std::vector<std::string> calls;
    int error = 0;
    bool on_standard_output_only = true;
    // 0: every such call, through seccomp; N: the N-th alone, or with
    // `onward` the N-th and every later one, through the trace, which the run
    // then has whether or not it asks for one (trace.cpp says which calls it
    // can make fail so).
    unsigned occurrence = 0;
    bool onward = false;
    enum class Action { Error, Kill, Trap } action = Action::Error; // Kill, Trap: seccomp only
    // Set: the call does nothing and reports this many bytes written, as only a
    // supervisor that lies (ptrace, seccomp's user notification) can make a
    // write answer; through the trace, at one occurrence.
    std::optional<long long> reports{};
};

// A resource limit, soft and hard alike; prlimit(1) sets the same by name.
struct Limit {
    int resource; // RLIMIT_FSIZE, RLIMIT_AS, RLIMIT_DATA, RLIMIT_STACK or RLIMIT_NOFILE
    unsigned long value;
};

struct Launch {
    std::string program; // empty: the executable under test
    Setup output = output::pipe;
    Setup input = input::dev_null;
    bool error_closed = false; // standard error left closed, as 2>&- leaves it
    std::vector<std::string> argv{"ahoj"};
    std::optional<std::vector<std::string>> environment; // unset: inherit ours
    // Every other signal has its default action and is unblocked.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    std::vector<Limit> limits;
    bool pid_one = false; // the first process of new user and PID namespaces
    // Bytes of memory that a cgroup of the run's own lets it take (cgroup.hpp).
    std::optional<unsigned long> memory_limit;
    // Runs of the program that that cgroup has had before this one, each
    // ended before the next: what they leave charged stays.
    unsigned cgroup_runs_before = 0;
    // A real-time interval timer (ITIMER_REAL) armed just before exec, which
    // the program inherits; zero: none.
    std::chrono::microseconds alarm{0};
    Privilege privilege = Privilege::None;
    // Started in a user namespace of its own, where root, the privileged
    // copy's owner, has no user: the kernel then ignores the copy's privilege.
    bool unmapped_owner = false;
    std::optional<Injection> inject;
    // Kills the process (SIGSYS) on any system call but those given here, and
    // those that the child makes itself before the program starts
    // (seccomp_filter.cpp: exec, and setting the user on a privileged start).
    std::optional<std::vector<std::string>> audit;
    bool trace = false;           // record its writes and stop it at its exit
    bool fixed_addresses = false; // address-space randomisation off, as setarch -R
    std::string directory;        // empty: ours
    // What the run waits for, once it has started the program: its end; or,
    // for a program that does not end by itself, a stop by a signal, a sleep
    // in a system call, or spinning (deadline.hpp's spin_bound of CPU time
    // spent, or traced, the third call of the write family), when the run kills
    // it and ends so. Whatever the row, the hang bound (deadline.hpp) ends
    // every wait, and the run as TimedOut.
    enum class Until { Exit, Stop, Sleep, Spin } until = Until::Exit;
};

// How a run ended: compared as a value, printed as "exited with 1". A run
// that waits for a stop, a sleep or a spin kills the program there, and ends
// as Stopped, Asleep or Spinning.
struct End {
    enum class How { Exited, Killed, Stopped, Asleep, Spinning, TimedOut } how = How::TimedOut;
    int value = 0;    // the exit status, or the signal, or the hang bound in ms
    std::string call; // Asleep: the system call that it sleeps in
    static End exited(int status)
    {
        return {How::Exited, status, {}};
    }
    static End killed(int signal)
    {
        return {How::Killed, signal, {}};
    }
    static End stopped(int signal)
    {
        return {How::Stopped, signal, {}};
    }
    static End asleep(std::string call)
    {
        return {How::Asleep, 0, std::move(call)};
    }
    static End spinning()
    {
        return {How::Spinning, 0, {}};
    }
    static End timed_out(std::chrono::milliseconds bound)
    {
        return {How::TimedOut, static_cast<int>(bound.count()), {}};
    }
    bool operator==(const End&) const = default;
};
std::ostream& operator<<(std::ostream& os, const End& end);

// One call of the write family, as the trace saw it enter and return.
struct Write {
    std::string call;
    long long fd = 0;
    unsigned long long length = 0;   // bytes asked to be written
    std::optional<long long> result; // unset: it never returned
};

// /proc/PID/maps and /proc/PID/status, read while the process was stopped in
// exit.
struct ExitSnapshot {
    std::string maps;
    std::string status;
};

// The same launch as a bash command line, or why none exists.
struct Rerun {
    std::string line;
    std::string no_shell; // empty: the line runs as printed and ends as the run did
    std::string file;     // what arrived is left in this file of its directory
    bool hex = false;     // what arrived is dumped by od -An -tx1 before the status
};

struct Outcome {
    std::string output;     // what reached standard output
    std::string error;      // what reached standard error
    std::string input_left; // what standard input still held
    std::string input_put;  // what we had put there
    End end;
    std::vector<Write> writes;      // when traced
    std::vector<std::string> calls; // when traced: every system call, by name, in order
    std::optional<ExitSnapshot> at_exit;
    Rerun rerun;
    // Why the event that the run waited for could not be seen here (a /proc
    // file that cannot be read), when it could not: the row is then skipped.
    std::string unobservable;
};
// Everything a failing case should show: the end, both streams, the writes,
// the rerun line.
std::ostream& operator<<(std::ostream& os, const Outcome& outcome);

} // namespace ahoj_test
