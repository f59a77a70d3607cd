#include "run.hpp"

#include "argv.hpp"
#include "cgroup.hpp"
#include "child.hpp"
#include "deadline.hpp"
#include "descriptors.hpp"
#include "fail.hpp"
#include "rerun.hpp"
#include "seccomp_filter.hpp"
#include "subject.hpp"
#include "trace.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Whether the process sleeps in a call of the write family: in it, and not
// held by the trace at its entry.
bool waits_in_write(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = slurp(proc + "/stat");
    const auto state = stat.rfind(") ");
    if (state == std::string::npos || stat.compare(state + 2, 1, "S") != 0) {
        return false;
    }
    const std::string call = slurp(proc + "/syscall");
    return call.rfind(std::to_string(SYS_write) + " ", 0) == 0 ||
           call.rfind(std::to_string(SYS_writev) + " ", 0) == 0;
}

// A terminal hung up, as closing a terminal emulator's window does, while the
// program's write waits on it; at the deadline, whatever it does.
void hang_up_in_write(pid_t pid, Fd& master, Clock::time_point deadline)
{
    try {
        while (remaining_ms(deadline) > 0 && !waits_in_write(pid)) {
            poll(nullptr, 0, 1);
        }
    } catch (const std::exception&) {
        // Gone before it wrote: there is nothing left to hang up on.
    }
    master.reset();
}

// At the time limit: stopped by a signal, or still running.
End unended(const Fd& process, std::chrono::milliseconds limit)
{
    siginfo_t info{};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process.get()), &info,
               WSTOPPED | WNOHANG | WNOWAIT | __WALL) == 0 &&
        info.si_pid != 0 && info.si_code == CLD_STOPPED) {
        return End::stopped(info.si_status);
    }
    return End::timed_out(limit);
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

// One poll for everything until the deadline: the streams that we drain and
// the process's end. False when the deadline came before the end; a stream
// that stays open after it (a process that it left behind holds it) is read
// until the deadline, and the end stands.
bool collect_until_end(ChildGuard& child, const Fd& process, Sources sources,
                       Clock::time_point deadline, End& end)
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
        const int ready = poll(polled.data(), polled.size(), remaining_ms(deadline));
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
        if (ready == 0) {
            return ended;
        }
        if (!ended && polled.back().revents != 0) {
            end = reap(child, process);
            ended = true;
        }
        drain(sources, polled);
    }
    return true;
}

Outcome run_in(const Launch& launch, const MemoryCgroup* cgroup)
{
    if (launch.inject && launch.inject->occurrence > 0 &&
        launch.inject->action != Injection::Action::Error) {
        throw std::invalid_argument("only seccomp kills or traps a call, at every occurrence");
    }
    if (launch.inject && launch.inject->reports && launch.inject->occurrence == 0) {
        throw std::invalid_argument("only the trace makes a call report a count, at one "
                                    "occurrence");
    }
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

    const auto deadline = Clock::now() + launch.time_limit;
    const SigchldBlocked blocked(traced(launch));
    ChildGuard child(start(plan, launch.pid_one));
    const Fd process(static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0)), "pidfd_open");
    in.child.reset();
    out.child.reset();
    error_writer.reset();
    report_writer.reset();
    // Joined before `out` is read again.
    std::jthread hanging_up;
    if (out.hang_up_in_write) {
        hanging_up = std::jthread(hang_up_in_write, child.pid, std::ref(out.ours), deadline);
    }
    // Traced, the child stops at a signal that comes before exec (a timer's)
    // until the trace lets it go on, so the trace comes first.
    if (traced(launch)) {
        trace_to_exit(child.pid, deadline, injected_by_trace(launch), outcome, child.reaped);
    }
    if (hanging_up.joinable()) {
        hanging_up.join();
    }
    throw_if_not_started(report_reader, deadline);

    Sources sources{{error_reader.get(), &outcome.error}};
    if (out.read_while_running) {
        sources.emplace_back(out.ours.get(), &outcome.output);
    }
    const bool ended = collect_until_end(child, process, sources, deadline, outcome.end);
    if (!ended && outcome.end.how != End::How::Stopped) {
        outcome.end = unended(process, launch.time_limit); // the guard kills it
    }
    // What a file received is there to read whether or not the run ended; a
    // stream that is read as it runs has given all it will.
    if (out.collect != nullptr && (ended || !out.read_while_running)) {
        outcome.output = out.collect(out).substr(out.skip);
    }
    if (in.collect != nullptr && (ended || !in.read_while_running)) {
        outcome.input_left = in.collect(in);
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
