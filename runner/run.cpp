#include "run.hpp"

#include "argv.hpp"
#include "cgroup.hpp"
#include "child.hpp"
#include "deadline.hpp"
#include "descriptors.hpp"
#include "fail.hpp"
#include "rerun.hpp"
#include "seccomp_filter.hpp"
#include "shell_words.hpp"
#include "subject.hpp"
#include "trace.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace ahoj_test {
namespace {

// SIGCHLD blocked while a traced child runs, so that sigtimedwait can bound
// the waits; the caller's mask comes back on every way out.
class SigchldBlocked {
  public:
    explicit SigchldBlocked(bool wanted) : active_(wanted)
    {
        if (active_) {
            sigset_t child;
            sigemptyset(&child);
            sigaddset(&child, SIGCHLD);
            sigprocmask(SIG_BLOCK, &child, &saved_);
        }
    }
    SigchldBlocked(const SigchldBlocked&) = delete;
    SigchldBlocked& operator=(const SigchldBlocked&) = delete;
    ~SigchldBlocked()
    {
        if (active_) {
            sigprocmask(SIG_SETMASK, &saved_, nullptr);
        }
    }

  private:
    bool active_;
    sigset_t saved_{};
};

// An injection that falls on one call of several, which the trace makes.
const Injection* injected_by_trace(const Launch& launch)
{
    return launch.inject && launch.inject->occurrence > 0 ? &*launch.inject : nullptr;
}

bool traced(const Launch& launch)
{
    return launch.trace || injected_by_trace(launch) != nullptr;
}

// The strings that the plan points into, kept alive for the fork.
struct ChildStrings {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::vector<char*> argv_pointers;
    std::vector<char*> environment_pointers;
    std::vector<sock_filter> filter;
};

void fill_signals_and_limits(const Launch& launch, ChildPlan& plan)
{
    for (const int s : launch.ignored_signals) {
        plan.ignored.at(static_cast<std::size_t>(s)) = true;
    }
    sigemptyset(&plan.blocked);
    for (const int s : launch.blocked_signals) {
        sigaddset(&plan.blocked, s);
    }
    if (launch.limits.size() > plan.limits.size()) {
        throw std::invalid_argument("more limits than the runner sets");
    }
    for (const auto& limit : launch.limits) {
        if (limit.resource != RLIMIT_FSIZE && limit.resource != RLIMIT_AS &&
            limit.resource != RLIMIT_DATA && limit.resource != RLIMIT_STACK &&
            limit.resource != RLIMIT_NOFILE) {
            throw std::invalid_argument("the runner sets RLIMIT_FSIZE, RLIMIT_AS, RLIMIT_DATA, "
                                        "RLIMIT_STACK and RLIMIT_NOFILE");
        }
        plan.limits[plan.limit_count++] = {limit.resource, rlimit{limit.value, limit.value}};
    }
}

ChildPlan plan_for(const Launch& launch, const std::string& path, ChildStrings& strings,
                   std::array<int, 3> fds, int report, const char* dev, int cgroup_procs)
{
    strings.argv = launch.argv;
    if (launch.environment) {
        strings.environment = *launch.environment;
    } else {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            strings.environment.emplace_back(*entry);
        }
    }
    strings.argv_pointers = pointers(strings.argv);
    strings.environment_pointers = pointers(strings.environment);
    strings.filter = compile_filter(launch);
    ChildPlan plan{path.c_str(),
                   strings.argv_pointers.data(),
                   strings.environment_pointers.data(),
                   fds,
                   {},
                   {},
                   {},
                   0,
                   launch.directory.c_str(),
                   dev,
                   cgroup_procs,
                   traced(launch),
                   launch.fixed_addresses,
                   {static_cast<unsigned short>(strings.filter.size()), strings.filter.data()},
                   launch.privilege != Privilege::None,
                   report};
    plan.unshare_user = launch.unmapped_owner;
    fill_signals_and_limits(launch, plan);
    const std::chrono::microseconds::rep alarm = launch.alarm.count();
    plan.alarm.it_value = {alarm / 1000000, alarm % 1000000};
    return plan;
}

// Whether the pidfd says that the process has ended (it stays so once reaped).
bool ended_by_now(const Fd& process)
{
    pollfd ready{process.get(), POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
}

// The system call that the process sleeps in, as /proc shows it: asleep, not
// held by a trace at its entry (that is 't'), and in a call; empty while it
// is not. Where /proc cannot tell, though the process is there, says why in
// `unobservable`.
std::string asleep_in(pid_t pid, const Fd& process, std::string& unobservable)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string stat;
    std::string call;
    try {
        stat = slurp(proc + "/stat");
        const auto state = stat.rfind(") ");
        if (state == std::string::npos || stat.compare(state + 2, 1, "S") != 0) {
            return "";
        }
        call = slurp(proc + "/syscall");
    } catch (const std::system_error& e) {
        if (!ended_by_now(process)) {
            unobservable = "the kernel does not say what the program sleeps in here: " +
                           std::string(e.what()) + " of " + proc +
                           (stat.empty() ? "/stat" : "/syscall");
        }
        return "";
    }
    if (call.empty() || std::isdigit(static_cast<unsigned char>(call[0])) == 0) {
        return ""; // "running", or woken since
    }
    return call_name(std::stol(call));
}

// CPU time that the process has spent, as /proc/PID/stat counts it.
std::chrono::milliseconds cpu_time(pid_t pid)
{
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(") ") + 2));
    std::string field;
    // After the command: state, then ten more fields before utime and stime.
    for (int i = 0; i < 11; ++i) {
        fields >> field;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    const long ticks = sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds((user + system) * 1000 /
                                     static_cast<unsigned long long>(ticks));
}

// A terminal hung up, as closing a terminal emulator's window does, once the
// program's write waits on it; at once where it has ended without, and at the
// hang bound, whatever it does. Where /proc cannot say where it sleeps, the
// row is skipped rather than hung up early.
void hang_up_in_write(pid_t pid, const Fd& process, Fd& master, Clock::time_point deadline,
                      std::string& unobservable)
{
    for (; remaining_ms(deadline) > 0 && !ended_by_now(process); poll(nullptr, 0, 1)) {
        const std::string call = asleep_in(pid, process, unobservable);
        if (call == "write" || call == "writev" || !unobservable.empty()) {
            break;
        }
    }
    if (unobservable.empty()) {
        master.reset();
    }
}

// Whether what the run waits for, short of the program's end, has come; the
// end that it gives is set then. A hold that cannot be observed ends the wait
// too, and the row is skipped.
bool held(const Launch& launch, pid_t pid, const Fd& process, Outcome& outcome)
{
    switch (launch.until) {
    case Launch::Until::Exit:
        return false;
    case Launch::Until::Stop: {
        // Traced, every stop is the trace's, and the trace tells a group-stop.
        if (traced(launch)) {
            return false;
        }
        siginfo_t info{};
        if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process.get()), &info,
                   WSTOPPED | WNOHANG | WNOWAIT | __WALL) == 0 &&
            info.si_pid != 0 && info.si_code == CLD_STOPPED) {
            outcome.end = End::stopped(info.si_status);
            return true;
        }
        return false;
    }
    case Launch::Until::Sleep: {
        const std::string call = asleep_in(pid, process, outcome.unobservable);
        if (!call.empty()) {
            outcome.end = End::asleep(call);
        }
        return !call.empty() || !outcome.unobservable.empty();
    }
    case Launch::Until::Spin:
        if (ended_by_now(process)) {
            return false;
        }
        // Traced, each call is slowed so much by its stops that a third write
        // is the sooner sign.
        if (cpu_time(pid) >= spin_bound || (traced(launch) && outcome.writes.size() >= 3)) {
            outcome.end = End::spinning();
            return true;
        }
        return false;
    }
    return false;
}

// Reaps the child that the pidfd says has ended.
End reap(ChildGuard& child, const Fd& process)
{
    siginfo_t info{};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process.get()), &info,
               WEXITED | __WALL) != 0) {
        fail("waitid(P_PIDFD)");
    }
    child.reaped = true;
    return info.si_code == CLD_EXITED ? End::exited(info.si_status) : End::killed(info.si_status);
}

using Sources = std::vector<std::pair<int, std::string*>>;

// Reads what is ready; a source that has ended is dropped.
void drain(Sources& sources, const std::vector<pollfd>& polled)
{
    for (std::size_t i = sources.size(); i-- > 0;) {
        if (polled[i].revents == 0) {
            continue;
        }
        std::array<char, 4096> chunk{};
        const ssize_t n = read(polled[i].fd, chunk.data(), chunk.size());
        if (n > 0) {
            sources[i].second->append(chunk.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || (errno == EIO && isatty(polled[i].fd) != 0)) {
            // The end of a pipe, or of a pseudo-terminal, whose master says EIO
            // once no one holds the slave.
            sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (errno != EINTR && errno != EAGAIN) {
            fail("read");
        }
    }
}

// One poll for everything until the program's end: the streams that we
// drain and the process's end, and where the run waits for a hold, what
// `is_held` says, each time that the kernel's answer may have changed. False
// when the hold came, or the deadline, before the end. Once it has ended, all
// that it wrote is there: what is ready is read, and a stream that another
// process holds open is not waited for. Nothing is read past the deadline.
bool collect_until_end(ChildGuard& child, const Fd& process, Sources sources,
                       Clock::time_point deadline, const std::function<bool()>& is_held, End& end)
{
    bool ended = child.reaped;
    while (!ended || !sources.empty()) {
        std::vector<pollfd> polled;
        polled.reserve(sources.size() + 1);
        for (const auto& source : sources) {
            polled.push_back({source.first, POLLIN, 0});
        }
        if (!ended) {
            polled.push_back({process.get(), POLLIN, 0});
        }
        // No event tells a pidfd of a stop, nor anyone of a sleep or a spin:
        // they are asked for every millisecond.
        const int wait = ended     ? 0
                         : is_held ? std::min(remaining_ms(deadline), 1)
                                   : remaining_ms(deadline);
        const int ready = poll(polled.data(), polled.size(), wait);
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
        if (ready > 0 && !ended && polled.back().revents != 0) {
            end = reap(child, process);
            ended = true;
        }
        if (ready > 0) {
            drain(sources, polled);
        } else if (ended) {
            return true;
        }
        // Streams that never stop giving are read no longer than the bound.
        if (remaining_ms(deadline) == 0) {
            return ended;
        }
        if (!ended && is_held && is_held()) {
            return false;
        }
    }
    return true;
}

void check_injection(const Launch& launch)
{
    if (launch.inject && launch.inject->occurrence > 0 &&
        launch.inject->action != Injection::Action::Error) {
        throw std::invalid_argument("only seccomp kills or traps a call, at every occurrence");
    }
    if (launch.inject && launch.inject->reports && launch.inject->occurrence == 0) {
        throw std::invalid_argument("only the trace makes a call report a count, at one "
                                    "occurrence");
    }
}

// What a file received is there to read whether or not the run ended; a
// stream that is read as it runs has given all it will.
void collect_after(Channel& in, Channel& out, bool ended, Outcome& outcome)
{
    if (out.collect != nullptr && (ended || !out.read_while_running)) {
        outcome.output = out.collect(out).substr(out.skip);
    }
    if (in.collect != nullptr && (ended || !in.read_while_running)) {
        outcome.input_left = in.collect(in);
    }
}

Outcome run_in(const Launch& launch, const MemoryCgroup* cgroup)
{
    check_injection(launch);
    Outcome outcome;
    const std::string subject = launch.program.empty() ? executable() : launch.program;
    std::optional<PrivilegedCopy> copy;
    if (launch.privilege != Privilege::None) {
        copy.emplace(subject, launch.privilege);
    }
    const std::string& path = copy ? copy->path() : subject;
    Channel in = launch.input();
    Channel out = launch.output();
    auto [error_reader, error_writer] = make_pipe();
    auto [report_reader, report_writer] = make_pipe();
    outcome.rerun = rerun_of(launch, subject, in, out);
    outcome.input_put = in.put;
    ChildStrings strings;
    ChildPlan plan = plan_for(
        launch, path, strings,
        {in.child.get(), out.child.get(), launch.error_closed ? -1 : error_writer.get()},
        report_writer.get(), out.dev ? out.dev->path().c_str() : "", cgroup ? cgroup->procs() : -1);
    plan.job = out.job;

    const auto deadline = Clock::now() + hang_bound;
    const SigchldBlocked blocked(traced(launch));
    ChildGuard child(start(plan, launch.pid_one));
    const Fd process(static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0)), "pidfd_open");
    in.child.reset();
    out.child.reset();
    error_writer.reset();
    report_writer.reset();
    // Joined before `out` is read again.
    std::string hang_up_unobservable;
    std::jthread hanging_up;
    if (out.hang_up_in_write) {
        hanging_up = std::jthread(hang_up_in_write, child.pid, std::cref(process),
                                  std::ref(out.ours), deadline, std::ref(hang_up_unobservable));
    }
    bool was_held = false;
    std::function<bool()> is_held;
    if (launch.until != Launch::Until::Exit) {
        is_held = [&] { return was_held = held(launch, child.pid, process, outcome); };
    }
    // Traced, the child stops at a signal that comes before exec (a timer's)
    // until the trace lets it go on, so the trace comes first.
    if (traced(launch)) {
        was_held = !trace_to_exit(child.pid, deadline, injected_by_trace(launch), outcome,
                                  child.reaped, is_held) &&
                   !child.reaped && remaining_ms(deadline) > 0;
    }
    if (hanging_up.joinable()) {
        hanging_up.join();
    }
    outcome.unobservable += hang_up_unobservable;
    if (!outcome.unobservable.empty()) {
        return outcome;
    }
    throw_if_not_started(report_reader, deadline);

    Sources sources{{error_reader.get(), &outcome.error}};
    if (out.read_while_running) {
        sources.emplace_back(out.ours.get(), &outcome.output);
    }
    // Once held, what is there is read, and the program killed.
    const bool ended =
        collect_until_end(child, process, sources, was_held ? Clock::now() : deadline,
                          was_held ? nullptr : is_held, outcome.end);
    if (!ended && !was_held) {
        outcome.end = End::timed_out(hang_bound); // the guard kills it
    }
    if (outcome.unobservable.empty()) {
        collect_after(in, out, ended, outcome);
    }
    return outcome;
}

} // namespace

Outcome run(const Launch& launch)
{
    std::optional<MemoryCgroup> cgroup;
    if (launch.memory_limit) {
        cgroup.emplace(*launch.memory_limit);
        // Plain runs, whose output is gone; each may be killed as well.
        Launch before = launch;
        before.output = output::dev_null;
        before.inject.reset();
        before.audit.reset();
        before.trace = false;
        for (unsigned i = 0; i < launch.cgroup_runs_before; ++i) {
            run_in(before, &*cgroup);
        }
    }
    return run_in(launch, cgroup ? &*cgroup : nullptr);
}

} // namespace ahoj_test
