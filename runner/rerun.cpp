#include "rerun.hpp"

#include "cgroup.hpp"
#include "shell_words.hpp"
#include "subject.hpp"

#include <algorithm>
#include <sys/resource.h>
#include <vector>

namespace ahoj_test {
namespace {

// env's part: the environment, and the signals ignored or blocked.
std::string env_words(const Launch& launch, std::vector<std::string>& why)
{
    std::string env;
    if (launch.environment) {
        env += " -i";
        const auto nameless = [](const std::string& entry) {
            return entry.find('=') == std::string::npos || entry[0] == '=';
        };
        if (std::any_of(launch.environment->begin(), launch.environment->end(), nameless)) {
            why.push_back("env cannot pass an entry without a name and '='");
        }
    }
    for (const int s : launch.ignored_signals) {
        env += " --ignore-signal=" + signal_name(s);
    }
    for (const int s : launch.blocked_signals) {
        env += " --block-signal=" + signal_name(s);
    }
    for (const auto& entry : launch.environment.value_or(std::vector<std::string>{})) {
        env.append(" ").append(quote(entry));
    }
    return env.empty() ? "" : "env" + env + " ";
}

std::string limit_words(const Launch& launch)
{
    if (launch.limits.empty()) {
        return "";
    }
    std::string words = "prlimit";
    for (const auto& limit : launch.limits) {
        words += limit.resource == RLIMIT_FSIZE   ? " --fsize="
                 : limit.resource == RLIMIT_AS    ? " --as="
                 : limit.resource == RLIMIT_DATA  ? " --data="
                 : limit.resource == RLIMIT_STACK ? " --stack="
                                                  : " --nofile=";
        words += std::to_string(limit.value);
    }
    return words + " -- ";
}

// strace's part: the injected errors, made where strace can make them. It
// cannot keep them to descriptor 1, which is the only one that the program
// writes and closes.
std::string strace_words(const Launch& launch, std::vector<std::string>& why, std::string& note)
{
    if (!launch.inject) {
        return "";
    }
    const Injection& inject = *launch.inject;
    std::string calls;
    for (const auto& call : inject.calls) {
        calls += (calls.empty() ? "" : ",") + call;
    }
    if (inject.error == 0 && !inject.reports && inject.action == Injection::Action::Error) {
        why.push_back("With " + calls + " returning 0 it runs without end, as the run did");
    }
    if (launch.pid_one) {
        why.push_back("strace would be the first process of the namespace, not the program");
    }
    if (launch.privilege != Privilege::None) {
        why.push_back("a traced program starts without its privileges");
    }
    if (inject.on_standard_output_only) {
        note = "strace makes " + calls + " fail on every descriptor; the program " +
               "writes and closes descriptor 1 alone.";
    }
    if (inject.action != Injection::Action::Error) {
        // The call is skipped and SIGSYS raised, as the filter's kill or trap does.
        return "strace -f -qq -o /dev/null -e inject=" + calls + ":error=ENOSYS:signal=SIGSYS ";
    }
    return "strace -f -qq -o /dev/null -e inject=" + calls +
           (inject.reports      ? ":retval=" + std::to_string(*inject.reports)
            : inject.error == 0 ? ":retval=0"
                                : ":error=" + error_name(inject.error)) +
           (inject.occurrence > 0
                ? ":when=" + std::to_string(inject.occurrence) + (inject.onward ? "+" : "")
                : "") +
           " ";
}

// unshare's part after setpriv: a user namespace of its own where root has no
// user.
std::string unmapped_owner_words(const Launch& launch)
{
    return launch.unmapped_owner ? "unshare --user " : "";
}

// unshare's part after prlimit: the first process of new user and PID
// namespaces.
std::string pid_one_words(const Launch& launch)
{
    return launch.pid_one ? "unshare --user --map-root-user --pid --fork " : "";
}

// perl's part: the timer armed, then the program started in its place.
std::string alarm_words(const Launch& launch)
{
    if (launch.alarm.count() == 0) {
        return "";
    }
    return "perl -MTime::HiRes=setitimer,ITIMER_REAL -e 'setitimer(ITIMER_REAL, " +
           std::to_string(launch.alarm.count()) + "e-6); exec { $ARGV[0] } @ARGV' ";
}

// The runs that the cgroup has had before, each started by `start`.
std::string earlier_runs(const Launch& launch, const std::string& start)
{
    if (launch.cgroup_runs_before == 0) {
        return "";
    }
    return "for run in $(seq " + std::to_string(launch.cgroup_runs_before) + "); do " + start +
           " >/dev/null 2>&1; done; ";
}

} // namespace

Rerun rerun_of(const Launch& launch, const std::string& path, const Channel& in, const Channel& out)
{
    std::vector<std::string> why;
    for (const Channel* c : {&in, &out}) {
        if (!c->no_shell.empty()) {
            why.push_back(c->no_shell);
        }
    }
    const PrivilegedStart privileged = privileged_start(launch.privilege, path);
    std::string note;
    // setpriv before prlimit: it would not start with a limit on descriptors.
    // The cgroup's sh after env, which would not start within its limit.
    const CgroupWords cgroup =
        launch.memory_limit ? memory_cgroup_words(*launch.memory_limit) : CgroupWords{};
    const std::string env = env_words(launch, why);
    const std::string starters =
        env + cgroup.starter + (launch.fixed_addresses ? "setarch -R " : "") + out.dev_shell +
        privileged.setpriv + unmapped_owner_words(launch) + limit_words(launch) +
        pid_one_words(launch) + strace_words(launch, why, note) + alarm_words(launch);
    // A name of its own goes through bash's exec -a, in a subshell so that
    // the status is still reported; a name that bash gives it anyway needs none.
    const bool named = !launch.argv.empty() && launch.argv[0] != "ahoj" && launch.argv[0] != path;
    if (launch.argv.empty()) {
        why.push_back("no shell runs a program with an empty argv");
    } else if (named && !starters.empty()) {
        why.push_back("exec -a cannot name a program that env, prlimit, unshare, setpriv, "
                      "strace or perl starts");
    }
    std::string line =
        cgroup.prepare + privileged.prepare +
        earlier_runs(launch, env + cgroup.starter + privileged.program) + in.prepare + out.prepare +
        starters + (named ? "(exec -a " + quote(launch.argv[0]) + " " : "") + privileged.program;
    for (std::size_t i = 1; i < launch.argv.size(); ++i) {
        line.append(" ").append(quote(launch.argv[i]));
    }
    line.append(named ? ")" : "").append(launch.error_closed ? " 2>&-" : "");
    line.append(" ").append(in.shell).append(" ").append(out.shell);
    if (in.terminal || out.terminal) {
        // script gives the command a terminal, and ends with its status, or
        // 128 and the signal that killed it, as bash reports one.
        line = "SHELL=/bin/bash script -qec " + quote(line + "; exit ${PIPESTATUS[0]}") +
               " /dev/null; echo \"status $?\"";
    } else {
        line.append("; echo \"status ${PIPESTATUS[0]}\"");
    }
    line += cgroup.cleanup;
    Rerun rerun;
    for (const auto& reason : why) {
        rerun.no_shell += (rerun.no_shell.empty() ? "" : " ") + reason + ".";
    }
    rerun.line = line;
    rerun.file = out.shell_file;
    // script(1) hands its output over through a terminal of its own.
    rerun.hex = out.shell_hex && !in.terminal && !out.terminal;
    if (!rerun.no_shell.empty()) {
        rerun.line += "  # " + rerun.no_shell;
    }
    if (!note.empty()) {
        rerun.line += "  # " + note;
    }
    if (launch.audit || launch.trace) {
        rerun.line += "  # The run was also audited by seccomp and traced; strace -f shows its "
                      "system calls.";
    }
    return rerun;
}

Rerun rerun_line(const Launch& launch)
{
    const std::string path = launch.program.empty() ? executable() : launch.program;
    return rerun_of(launch, path, launch.input(), launch.output());
}

} // namespace ahoj_test
