#include "trace.hpp"

#include "descriptors.hpp"
#include "fail.hpp"
#include "shell_words.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <vector>

namespace ahoj_test {
namespace {

End end_of(int status)
{
    return WIFEXITED(status) ? End::exited(WEXITSTATUS(status)) : End::killed(WTERMSIG(status));
}

// Waits, until the deadline, for the traced child to stop or end.
bool wait_traced(pid_t pid, int& status, Clock::time_point deadline)
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG | __WALL);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            fail("waitpid");
        }
        const int ms = remaining_ms(deadline);
        if (ms == 0) {
            return false;
        }
        const timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        sigtimedwait(&child, nullptr, &wait);
    }
}

// The bytes that a writev or pwritev call at its entry asks to write.
unsigned long long iovec_total(pid_t pid, unsigned long long address, unsigned long long count)
{
    std::vector<iovec> vectors(std::min<unsigned long long>(count, 1024));
    const iovec local{vectors.data(), vectors.size() * sizeof(iovec)};
    // An address in the child, never dereferenced here.
    const iovec remote{reinterpret_cast<void*>(address), // NOLINT(performance-no-int-to-ptr)
                       local.iov_len};
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len)) {
        fail("process_vm_readv, reading the iovecs of a write");
    }
    unsigned long long total = 0;
    for (const auto& v : vectors) {
        total += v.iov_len;
    }
    return total;
}

bool is_write_call(long nr)
{
    return nr == SYS_write || nr == SYS_pwrite64 || nr == SYS_writev || nr == SYS_pwritev ||
           nr == SYS_pwritev2;
}

// A call of the write family at its entry, or an empty call name.
Write write_at_entry(pid_t pid, long nr, const std::uint64_t* a)
{
    if (!is_write_call(nr)) {
        return {};
    }
    const bool vector = nr == SYS_writev || nr == SYS_pwritev || nr == SYS_pwritev2;
    return {call_name(nr), static_cast<long long>(a[0]),
            vector ? iovec_total(pid, a[1], a[2]) : a[2], std::nullopt};
}

constexpr std::size_t none = ~std::size_t{0};

// What a call interrupted by a signal returns inside the kernel, which the
// program never sees: the call is made again once the signal is handled or
// ignored (traced, even an ignored signal is seen), and the trace counts the
// two as one.
bool restarts(long long result)
{
    return result == -512 || result == -513 || result == -514 || result == -516;
}

// Whether SIGSYS waits for the stopped process: a call that seccomp trapped
// comes to its exit with it, and with its own number where a result would be.
bool trapped(pid_t pid)
{
    const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    const auto pending = [&status](const char* field) {
        const auto at = status.find(field);
        return at != std::string::npos &&
               (std::stoull(status.substr(at + std::strlen(field)), nullptr, 16) &
                (1ULL << (SIGSYS - 1))) != 0;
    };
    return pending("\nSigPnd:") || pending("\nShdPnd:");
}

// Where the write that has entered is recorded: in place of the one before,
// where that is the same call, restarted.
std::size_t enter_write(std::vector<Write>& writes, Write w)
{
    if (!writes.empty() && writes.back().result && restarts(*writes.back().result) &&
        writes.back().call == w.call) {
        writes.pop_back();
    }
    writes.push_back(std::move(w));
    return writes.size() - 1;
}

// An injection at one occurrence of a call: how many of them have entered, and
// whether the one that has entered now is to fail.
struct AtOccurrence {
    const Injection* inject = nullptr;
    unsigned seen = 0;
    bool failing = false;
};

void set_registers(pid_t pid, const user_regs_struct& regs)
{
    if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) {
        fail("ptrace(PTRACE_SETREGS)");
    }
}

user_regs_struct registers(pid_t pid)
{
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) {
        fail("ptrace(PTRACE_GETREGS)");
    }
    return regs;
}

// The call that has entered is turned into one that changes nothing, so that
// its exit can report the injected error: a call on a descriptor is made on
// -1, and brk asks for the break without moving it. A call numbered -1, as
// strace skips one, would meet the audit's filter, which the kernel applies
// after this stop.
void make_harmless(pid_t pid, long nr)
{
    user_regs_struct regs = registers(pid);
    if (nr == SYS_brk) {
        regs.rdi = 0;
    } else if (is_write_call(nr) || nr == SYS_close) {
        regs.rdi = ~0ULL;
    } else {
        throw std::logic_error("the trace cannot make " + call_name(nr) +
                               " fail at one occurrence: say in trace.cpp how it is made harmless");
    }
    set_registers(pid, regs);
}

// One system-call stop: the call's name at its entry, a write's length then
// and its result at its exit. `entered` is the write that has entered and not
// yet returned.
void record_call(pid_t pid, Outcome& outcome, std::size_t& entered, AtOccurrence& at)
{
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
        fail("ptrace(PTRACE_GET_SYSCALL_INFO)");
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        entered = none;
        const auto nr = static_cast<long>(info.entry.nr);
        const std::string name = call_name(nr);
        outcome.calls.push_back(name);
        Write w = write_at_entry(pid, nr, info.entry.args);
        if (!w.call.empty()) {
            entered = enter_write(outcome.writes, std::move(w));
        }
        const auto& calls = at.inject != nullptr ? at.inject->calls : std::vector<std::string>{};
        if (std::find(calls.begin(), calls.end(), name) != calls.end() &&
            (!at.inject->on_standard_output_only || info.entry.args[0] == 1)) {
            ++at.seen;
            if (at.seen == at.inject->occurrence ||
                (at.inject->onward && at.seen > at.inject->occurrence)) {
                make_harmless(pid, nr);
                at.failing = true;
            }
        }
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
        long long result = info.exit.rval;
        if (at.failing) {
            at.failing = false;
            user_regs_struct regs = registers(pid);
            result = at.inject->reports.value_or(-static_cast<long long>(at.inject->error));
            regs.rax = static_cast<unsigned long long>(result);
            set_registers(pid, regs);
        }
        if (entered != none) {
            if (!trapped(pid)) {
                outcome.writes[entered].result = result;
            }
            entered = none;
        }
    }
}

// Lets the stopped child go on; one that a signal such as the OOM killer's
// has ended meanwhile is found so by the next wait.
void resume(__ptrace_request request, pid_t pid, long signal)
{
    if (ptrace(request, pid, nullptr, signal) != 0 && errno != ESRCH) {
        fail(request == PTRACE_DETACH ? "ptrace(PTRACE_DETACH)"
             : request == PTRACE_CONT ? "ptrace(PTRACE_CONT)"
                                      : "ptrace(PTRACE_SYSCALL)");
    }
}

// Whether the traced child stopped or ended before the hold or the deadline
// came. A hold is asked for every millisecond, and at every stop, once the
// program has started: before exec, the child's own waits are ours.
bool next_stop(pid_t pid, int& status, Clock::time_point deadline, bool started,
               const std::function<bool()>& is_held)
{
    for (;;) {
        if (started && is_held && is_held()) {
            return false;
        }
        const auto tick = std::chrono::milliseconds(1);
        if (wait_traced(pid, status,
                        is_held ? std::min(deadline, Clock::now() + tick) : deadline)) {
            return true;
        }
        if (remaining_ms(deadline) == 0) {
            return false;
        }
    }
}

} // namespace

bool trace_to_exit(pid_t pid, Clock::time_point deadline, const Injection* inject, Outcome& outcome,
                   bool& reaped, const std::function<bool()>& is_held)
{
    int status = 0;
    bool started = false;
    std::size_t entered = none;
    AtOccurrence at{inject};
    for (;;) {
        if (!next_stop(pid, status, deadline, started, is_held)) {
            return false;
        }
        if (!WIFSTOPPED(status)) {
            outcome.end = end_of(status);
            reaped = true;
            return true;
        }
        long signal_to_pass = 0;
        // Before exec, any other stop is a signal's, such as an inherited timer's.
        if (!started && WSTOPSIG(status) == SIGTRAP) {
            started = true; // the stop after exec
            if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                       PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD) != 0) {
                fail("ptrace(PTRACE_SETOPTIONS)");
            }
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            const std::string proc = "/proc/" + std::to_string(pid);
            outcome.at_exit = ExitSnapshot{slurp(proc + "/maps"), slurp(proc + "/status")};
            resume(PTRACE_DETACH, pid, 0);
            return true;
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            record_call(pid, outcome, entered, at);
        } else if (siginfo_t info{};
                   ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) != 0 && errno == EINVAL) {
            // A group-stop (SIGTTOU, SIGSTOP): it stays stopped until killed.
            outcome.end = End::stopped(WSTOPSIG(status));
            return false;
        } else {
            signal_to_pass = WSTOPSIG(status);
        }
        // Before exec there are no system-call stops to ask for: one taken
        // then (without TRACESYSGOOD, a SIGTRAP) would be taken for exec's.
        resume(started ? PTRACE_SYSCALL : PTRACE_CONT, pid, signal_to_pass);
    }
}

} // namespace ahoj_test
