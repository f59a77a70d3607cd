// What the C library that the executable under test was built against does on
// its own, as far as the tests need to know it: stated once here, and in
// docs/builds.md, for each build.
#pragma once

#include "process_runner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace ahoj_test {

constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();
constexpr unsigned long KiB = 1024;

// What refusing a system call does to a run, by kind.
enum class Refusal {
    DoneWithout, // the C library does without it: the line arrives, status 0
    LineLost,    // nothing is written, status 1
    CloseFails,  // the line arrives, but closing reports the error: status 1
    BeforeMain,  // the start-up gives up before main: its own end and message
    CalledAgain, // a write that takes nothing and fails not: called again without end
};

// Which of a call's occurrences are refused: the n-th alone, or the n-th and
// every later one. Where the C library repeats a call, what follows depends on
// which it is, and a sandbox may well refuse only the later ones (brk that
// reads the break, allowed; brk that moves it, refused).
struct Occurrence {
    unsigned n;
    bool onward;
    bool operator==(const Occurrence&) const = default;
};

// Refusing one of `calls` with one of `errors` (none listed: with any error;
// 0 is a call that returns 0 and does nothing), at the occurrences `at` (none
// listed: every occurrence, from the first).
struct RefusalRule {
    std::vector<std::string> calls;
    std::vector<int> errors;
    Refusal kind;
    End end = End::exited(0);           // for BeforeMain
    std::string message{};              // for BeforeMain: standard error, %m standing for strerror
    std::vector<std::string> instead{}; // calls that the C library then makes in its place
    std::vector<Occurrence> at{};
};

// A call that a plain run on a pipe makes more than once, and how often.
struct Repeated {
    std::string call;
    unsigned times;
    bool operator==(const Repeated&) const = default;
};

// Standard output closed on a secure start, where /dev/null, which the
// start-up opens in its place, is something else than the null device.
struct NullReplaced {
    End file;
    End fifo;      // that another process holds open
    End lone_fifo; // that no one has open
    End symlink;   // to a regular file
    End directory;
    End missing;
};

// A secure start (AT_SECURE: a set-user-ID or file-capability executable
// started by another user), which the C library's start-up treats apart.
struct SecureStart {
    std::vector<std::string> calls; // made in addition, which the audit allows
    End output_closed;              // standard output closed
    std::size_t output_closed_arrives;
    std::size_t output_closed_taken; // what the writes took, wherever it went
    End few_descriptors;             // RLIMIT_NOFILE of 2, standard output a pipe
    End path_only_few;               // RLIMIT_NOFILE of 3, standard output opened with O_PATH
    End error_closed_few;            // RLIMIT_NOFILE of 2, standard error closed
    End closed_one;                  // RLIMIT_NOFILE of 1, standard output closed
    End no_descriptors;              // RLIMIT_NOFILE of 0, standard output a pipe
    NullReplaced null_replaced;
};

// The least memory that a run needs, as two limits, measured with an empty
// environment: the line at `enough`, and `short_end` at `short_of` and below.
struct MemoryFloor {
    unsigned long short_of;
    End short_end;
    unsigned long enough;
    std::vector<std::string> short_calls{}; // what it tries when the break cannot grow
};

// A write of the whole line that does nothing and reports `reports` bytes,
// more than it was given, as only a supervisor that lies can make one: how the
// run ends, and how many writes it makes.
struct OverReported {
    std::size_t reports;
    End end;
    std::size_t writes;
};

struct Build {
    std::string libc;
    // System calls made when standard output is a character device that is no
    // terminal (/dev/null, /dev/full, /dev/null opened with O_PATH), besides
    // those of a run on a pipe: glibc asks it whether it is a terminal (ioctl
    // TCGETS), where a terminal's device number tells it without asking. The
    // refusal rules name them too; the sweep refuses them on /dev/null.
    std::vector<std::string> character_device_calls;
    // Linked with RELRO, which its start-up applies; musl's static start-up
    // never would, so that build carries no marking.
    bool relro;
    // Whether the start-up reads variables of its own (GLIBC_TUNABLES).
    bool reads_environment;
    std::vector<RefusalRule> refusals;
    // Each is refused at every occurrence alone and from every occurrence on.
    std::vector<Repeated> repeated;
    SecureStart secure;
    MemoryFloor address_space; // RLIMIT_AS
    MemoryFloor data;          // RLIMIT_DATA: the break and private writable mappings
    // A memory cgroup's limit, below which the kernel's OOM killer ends it:
    // in a fresh cgroup, and in one that has run it 20 times before, where what
    // those runs left charged (the kernel's own memory, and what each CPU
    // holds charged in advance) counts too.
    MemoryFloor cgroup;
    MemoryFloor used_cgroup;
    // The calls of a plain run that come after the line's write: a sandbox
    // that kills the process on one of them kills it with the line written.
    std::vector<std::string> after_the_line;
    std::vector<OverReported> over_reported;
};

inline const Build& build()
{
    static const Build musl{
        .libc = "musl",
        .relro = false,
        .reads_environment = false,
        .refusals =
            {
                // Without a thread pointer musl cannot run, and crashes on purpose.
                {.calls = {"arch_prctl"}, .kind = Refusal::BeforeMain, .end = End::killed(SIGSEGV)},
                {.calls = {"set_tid_address", "ioctl"}, .kind = Refusal::DoneWithout},
                // _Exit falls back to exit, which ends the only thread and so the process.
                {.calls = {"exit_group"}, .kind = Refusal::DoneWithout, .instead = {"exit"}},
                {.calls = {"writev"}, .errors = {0}, .kind = Refusal::CalledAgain},
                {.calls = {"writev"}, .kind = Refusal::LineLost},
                {.calls = {"close"}, .kind = Refusal::CloseFails},
            },
        // It polls descriptors 0 to 2 and opens /dev/null read-write on a closed
        // one; the poll fails where fewer than 3 descriptors are allowed, and
        // then it crashes on purpose. An O_PATH descriptor polls as a closed one
        // (POLLNVAL), and with 3 descriptors allowed /dev/null cannot be opened
        // over it: it crashes so too. Whatever /dev/null leads to is opened
        // and written, as root; what cannot be opened read-write, it crashes on.
        .secure = {.calls = {"poll", "open"},
                   .output_closed = End::exited(0),
                   .output_closed_arrives = 0,
                   .output_closed_taken = whole,
                   .few_descriptors = End::killed(SIGSEGV),
                   .path_only_few = End::killed(SIGSEGV),
                   .error_closed_few = End::killed(SIGSEGV),
                   .closed_one = End::killed(SIGSEGV),
                   .no_descriptors = End::killed(SIGSEGV),
                   .null_replaced = {.file = End::exited(0),
                                     .fifo = End::exited(0),
                                     .lone_fifo = End::exited(0),
                                     .symlink = End::exited(0),
                                     .directory = End::killed(SIGSEGV),
                                     .missing = End::killed(SIGSEGV)}},
        // Short of memory, the start-up crashes before main. Measured: at 144
        // KiB of address space and none of data; it ran at 148 KiB and 4 KiB.
        .address_space = {.short_of = 128 * KiB,
                          .short_end = End::killed(SIGSEGV),
                          .enough = 192 * KiB},
        .data = {.short_of = 0, .short_end = End::killed(SIGSEGV), .enough = 8 * KiB},
        // Measured: killed at 16 KiB, the line at 64 KiB; used, the line at
        // 1 MiB in every run, and killed now and then at 768 KiB.
        .cgroup = {.short_of = 16 * KiB, .short_end = End::killed(SIGKILL), .enough = 128 * KiB},
        .used_cgroup = {.short_of = 16 * KiB,
                        .short_end = End::killed(SIGKILL),
                        .enough = 2048 * KiB},
        .after_the_line = {"close", "exit_group"},
        // It subtracts the count from the 11 bytes left, and writes again
        // with a length of 2^64 less the excess, which fails (EINVAL). Only
        // one byte over leaves exactly 2^64 - 1 bytes to write, which the
        // failed call's -1, compared as unsigned, equals: it takes that for
        // the rest written, and ends with 0. Past that it sees the error.
        .over_reported = {{.reports = 12, .end = End::exited(0), .writes = 2},
                          {.reports = 13, .end = End::exited(1), .writes = 2},
                          {.reports = 1UL << 31, .end = End::exited(1), .writes = 2}},
    };
    static const Build glibc{
        .libc = "glibc",
        .character_device_calls = {"ioctl"},
        .relro = true,
        .reads_environment = true,
        .refusals =
            {
                {.calls = {"arch_prctl"},
                 .kind = Refusal::BeforeMain,
                 .end = End::exited(127),
                 .message = "cannot set %fs base address for thread-local storage"},
                // The message goes out with writev, the dynamic loader's way.
                {.calls = {"mprotect"},
                 .kind = Refusal::BeforeMain,
                 .end = End::exited(127),
                 .message = ": error while loading shared libraries: cannot apply additional "
                            "memory protection after relocation: %m\n",
                 .instead = {"writev"}},
                // Without brk, malloc maps its memory; without getrandom, the
                // start-up takes the clock for its random bits.
                {.calls = {"brk"}, .kind = Refusal::DoneWithout, .instead = {"mmap"}},
                // brk is made five times: twice for the thread's memory, then three
                // times by malloc. Refused at some but not all of them, glibc takes
                // the error's number for the new break. The thread's memory is then
                // not there.
                {.calls = {"brk"},
                 .kind = Refusal::BeforeMain,
                 .end = End::killed(SIGSEGV),
                 .at = {{1, false}, {2, false}, {2, true}}},
                // malloc, refused the break at its first call, maps its memory.
                {.calls = {"brk"},
                 .kind = Refusal::DoneWithout,
                 .instead = {"mmap"},
                 .at = {{3, false}, {3, true}}},
                {.calls = {"brk"}, .kind = Refusal::DoneWithout, .at = {{5, false}, {5, true}}},
                // Refused the memory that it asked for, malloc finds its heap's top
                // out of place and aborts, saying so; unless the error was EPERM,
                // whose number (-1) it takes for a break that cannot grow, and it
                // maps its memory (and unmaps what the alignment left over).
                {.calls = {"brk"},
                 .errors = {EPERM},
                 .kind = Refusal::DoneWithout,
                 .instead = {"mmap", "munmap"},
                 .at = {{4, false}, {4, true}}},
                {.calls = {"brk"},
                 .errors = {ENOSYS, ENOMEM},
                 .kind = Refusal::BeforeMain,
                 .end = End::killed(SIGABRT),
                 .message = "malloc(): corrupted top size\n",
                 .instead = {"writev", "mmap", "rt_sigprocmask", "gettid", "getpid", "tgkill"},
                 .at = {{4, false}, {4, true}}},
                {.calls = {"getrandom"},
                 .kind = Refusal::DoneWithout,
                 .instead = {"clock_gettime"}},
                // ioctl, made on a character device that is no terminal: refused, the
                // device is taken for no terminal, which it is not.
                {.calls = {"set_tid_address", "set_robust_list", "rseq", "prlimit64", "readlink",
                           "newfstatat", "ioctl"},
                 .kind = Refusal::DoneWithout},
                // _exit falls back to exit, which ends the only thread and so the process.
                {.calls = {"exit_group"}, .kind = Refusal::DoneWithout, .instead = {"exit"}},
                {.calls = {"write"}, .errors = {0}, .kind = Refusal::CalledAgain},
                {.calls = {"write"}, .kind = Refusal::LineLost},
                {.calls = {"close"}, .kind = Refusal::CloseFails},
            },
        .repeated = {{"brk", 5}},
        // It looks for /etc/suid-debug, checks descriptors 0 to 2 with fcntl and
        // opens /dev/null on a closed one, read-only, so the write then fails;
        // a character device, it is asked whether it is a terminal (ioctl). An
        // O_PATH descriptor is open to fcntl, and the write to it fails. With
        // standard error closed and 2 descriptors allowed, the fcntl of
        // descriptor 2 fails, opening /dev/null fails with EMFILE, and it
        // crashes. It crashes on anything at /dev/null but the null device,
        // which it checks, once it has opened it read-only; a FIFO that no one
        // has open, that open waits for a writer that never comes.
        .secure = {.calls = {"access", "fcntl", "openat", "ioctl", "newfstatat"},
                   .output_closed = End::exited(1),
                   .output_closed_arrives = 0,
                   .output_closed_taken = 0,
                   .few_descriptors = End::exited(0),
                   .path_only_few = End::exited(1),
                   .error_closed_few = End::killed(SIGSEGV),
                   .closed_one = End::killed(SIGSEGV),
                   .no_descriptors = End::exited(0),
                   .null_replaced = {.file = End::killed(SIGSEGV),
                                     .fifo = End::killed(SIGSEGV),
                                     .lone_fifo = End::asleep("openat"),
                                     .symlink = End::killed(SIGSEGV),
                                     .directory = End::killed(SIGSEGV),
                                     .missing = End::killed(SIGSEGV)}},
        // Its start-up needs its thread's memory and malloc's heap: measured,
        // it crashed at 1 MiB of address space and 184 KiB of data, and ran at
        // 1088 KiB and 192 KiB. Refused the break, malloc tries to map.
        .address_space = {.short_of = 512 * KiB,
                          .short_end = End::killed(SIGSEGV),
                          .enough = 2048 * KiB,
                          .short_calls = {"mmap"}},
        .data = {.short_of = 128 * KiB,
                 .short_end = End::killed(SIGSEGV),
                 .enough = 256 * KiB,
                 .short_calls = {"mmap", "munmap"}},
        // Measured: killed at 64 KiB, the line at 256 KiB; used, the line at
        // 2 MiB in every run, and killed now and then at 1 MiB.
        .cgroup = {.short_of = 64 * KiB, .short_end = End::killed(SIGKILL), .enough = 512 * KiB},
        .used_cgroup = {.short_of = 64 * KiB,
                        .short_end = End::killed(SIGKILL),
                        .enough = 4096 * KiB},
        .after_the_line = {"close", "exit_group"},
        // It takes the count for what was written, finds more than it had,
        // and ends in error, whatever the excess.
        .over_reported = {{.reports = 12, .end = End::exited(1), .writes = 1},
                          {.reports = 13, .end = End::exited(1), .writes = 1},
                          {.reports = 1UL << 31, .end = End::exited(1), .writes = 1}},
    };
    static const std::string libc = AHOJ_BUILD_LIBC;
    return libc == "glibc" ? glibc : musl;
}

// Whether `call` is one that a character device adds to a run.
inline bool made_on_character_devices_only(const std::string& call)
{
    const auto& calls = build().character_device_calls;
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The system calls that a run under `launch` may make: those of a run on a
// pipe (the calls that the refusal rules name), those that its kind of output
// adds, those of a secure start where the kernel marks it so, and `added`, what
// the row's own condition adds. The audit allows these and no other.
inline std::vector<std::string> allowed_calls(const Launch& launch,
                                              const std::vector<std::string>& added = {})
{
    std::vector<std::string> calls;
    const auto add = [&calls](const std::vector<std::string>& more) {
        for (const std::string& call : more) {
            if (std::find(calls.begin(), calls.end(), call) == calls.end()) {
                calls.push_back(call);
            }
        }
    };
    for (const RefusalRule& rule : build().refusals) {
        add(rule.calls);
    }
    if (launch.output == output::dev_null || launch.output == output::dev_full ||
        launch.output == output::path_only) {
        add(build().character_device_calls);
    }
    if (marks_secure(launch.privilege, launch.unmapped_owner)) {
        add(build().secure.calls);
    }
    add(added);
    return calls;
}

// The rule for refusing `call` with `error` at `at` (the first onward: every
// occurrence), or nullptr where none is stated.
inline const RefusalRule* refusal_rule(const std::string& call, int error,
                                       Occurrence at = {1, true})
{
    for (const RefusalRule& rule : build().refusals) {
        const bool names_occurrence =
            rule.at.empty() ? at == Occurrence{1, true}
                            : std::find(rule.at.begin(), rule.at.end(), at) != rule.at.end();
        if (!names_occurrence) {
            continue;
        }
        const bool names_call =
            std::find(rule.calls.begin(), rule.calls.end(), call) != rule.calls.end();
        const bool names_error =
            rule.errors.empty()
                ? error != 0
                : std::find(rule.errors.begin(), rule.errors.end(), error) != rule.errors.end();
        if (names_call && names_error) {
            return &rule;
        }
    }
    return nullptr;
}

// A rule's message with the error's text in place of %m.
inline std::string message_of(const RefusalRule& rule, int error)
{
    std::string message = rule.message;
    const auto at = message.find("%m");
    if (at != std::string::npos) {
        message.replace(at, 2, std::strerror(error));
    }
    return message;
}

} // namespace ahoj_test
