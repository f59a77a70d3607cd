/*
 * Starts a program once under the conditions a Launch describes, watches it until it ends or its
 * time is up, and returns what it wrote, how it ended and a bash line that repeats the start. run
 * prepares channels, argument arrays and a seccomp filter in the parent and puts them in a
 * ChildPlan, since the child may not allocate memory after the fork. The child carries the plan
 * out and execs; a failure on the way comes back through a report pipe. The parent then follows a
 * traced child to its exit stop, polls the streams and a pid file descriptor against one deadline,
 * and lastly collects what the channels still hold.
 */
#include "process_runner.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <linux/filter.h>
#include <poll.h>
#include <seccomp.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <tuple>
#include <unistd.h>
#include <utility>

extern char** environ;

#ifndef P_PIDFD
// The kernel's number for waiting on a pid file descriptor, for headers that offer no macro of
// this name; run casts it to idtype_t for waitid.
#define P_PIDFD 3
#endif

namespace ahoj_test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so nothing that might change it may come between the failed call and this one.
// Callers whose library returns a negative error code instead put it into errno first.
[[noreturn]] void fail(const char* call)
{
    throw std::system_error(errno, std::generic_category(), call);
}

// The copy shares file offset and status flags with the original. It gets number 3 or higher, so
// it can't take the place of a standard stream, and a failed fcntl is thrown by Fd's constructor.
Fd duplicate(int fd)
{
    return Fd(fcntl(fd, F_DUPFD_CLOEXEC, 3), "fcntl(F_DUPFD_CLOEXEC)");
}

// First the reading end, then the writing end. Both close at exec, so the program gets an end only
// where become_program puts it with dup2, which clears that flag on the new descriptor.
std::pair<Fd, Fd> make_pipe()
{
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    return {Fd(ends[0], "pipe2"), Fd(ends[1], "pipe2")};
}

// Master and slave of a new pseudo-terminal in raw mode, so that what the
// program writes arrives unchanged (no line feed turned into CR LF).
std::pair<Fd, Fd> make_terminal()
{
    // O_NOCTTY here and on the slave keeps the terminal from becoming the controlling terminal of
    // the runner, which could then receive signals from it.
    Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
    if (grantpt(master.get()) != 0) {
        fail("grantpt");
    }
    if (unlockpt(master.get()) != 0) {
        fail("unlockpt");
    }
    std::array<char, 128> name{};
    if (ptsname_r(master.get(), name.data(), name.size()) != 0) {
        fail("ptsname_r");
    }
    Fd slave(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC), "open(pseudo-terminal)");
    termios mode{};
    if (tcgetattr(slave.get(), &mode) != 0) {
        fail("tcgetattr");
    }
    cfmakeraw(&mode);
    if (tcsetattr(slave.get(), TCSANOW, &mode) != 0) {
        fail("tcsetattr");
    }
    return {std::move(master), std::move(slave)};
}

// Passes the offset itself, as the child's writes have moved the one it shares with our descriptor
// and a plain read would start at the end. A file of 5000 bytes is read as 4096 at offset 0, 904
// at 4096, and 0 at 5000, which ends the loop.
std::string read_file_from_start(Channel& channel)
{
    std::string data;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = pread(channel.ours.get(), chunk.data(), chunk.size(),
                      static_cast<off_t>(data.size()))) > 0) {
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (n < 0) {
        fail("pread");
    }
    return data;
}

// Takes what is there now without waiting for more. O_NONBLOCK turns an empty pipe whose writer is
// still open into a failed read, and that ends the loop just as end of file does.
std::string read_available(Channel& channel)
{
    const int fd = channel.ours.get();
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        fail("fcntl(O_NONBLOCK)");
    }
    std::string data;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0) {
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return data;
}

// The file lives in memory only. A writable child end is a duplicate, but a duplicate can't have a
// narrower access mode, so the read-only one is opened anew through /proc/self/fd: same file, own
// offset, and O_RDONLY.
Channel regular_file_behind(bool child_may_write)
{
    Channel c;
    c.ours = Fd(memfd_create("ahoj-output", MFD_CLOEXEC), "memfd_create");
    c.child = child_may_write ? duplicate(c.ours.get())
                              : Fd(open(("/proc/self/fd/" + std::to_string(c.ours.get())).c_str(),
                                        O_RDONLY | O_CLOEXEC),
                                   "open(/proc/self/fd, O_RDONLY)");
    c.collect = read_file_from_start;
    return c;
}

// Sets the child's end only, since a device keeps nothing that we could read back afterwards.
Channel device(const char* path, int flags, std::string shell)
{
    Channel c;
    c.child = Fd(open(path, flags | O_CLOEXEC), "open(device)");
    c.shell = std::move(shell);
    return c;
}

// Bytes as C and bash's $'...' spell them, with `specials` behind a backslash.
std::string escaped(const std::string& bytes, const char* specials)
{
    std::string shown;
    for (const char ch : bytes) {
        // Unsigned, because a char from 0x80 upwards may be negative and would then neither
        // compare nor index correctly below.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            // A NUL has to be kept out of strchr, which would find the terminator of `specials`
            // and report a match. It falls through to the next branch and becomes \x00.
            shown += "\\n";
        } else if (ch != '\0' && std::strchr(specials, ch) != nullptr) {
            shown += '\\';
            shown += ch;
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Always two digits, so that bash, which reads at most two after \x, can't take in a
            // digit that follows: byte 0x1b becomes \x1b, from 0x1b >> 4 = 1 and 0x1b & 15 = 11.
            static const char hex[] = "0123456789abcdef";
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 15];
        } else {
            shown += ch;
        }
    }
    return shown;
}

// Bash's own quoting, so that the rerun line is pasted as it stands.
std::string quote(const std::string& word)
{
    // A long run of one letter or digit is shown as the command that makes it: 100 times a becomes
    // "$(printf '%100s' '' | tr ' ' a)". The size is tested first, so word[0] exists, and letters
    // and digits mean nothing special to tr or bash.
    if (word.size() > 80 && word.find_first_not_of(word[0]) == std::string::npos &&
        std::isalnum(static_cast<unsigned char>(word[0])) != 0) {
        return "\"$(printf '%" + std::to_string(word.size()) + "s' '' | tr ' ' " + word[0] + ")\"";
    }
    // An empty word must not go out bare, or the argument would vanish from the line; it ends up
    // as $'' below. A word with a blank or another character outside this list is quoted there as
    // well.
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789_./=:+-") == std::string::npos) {
        return word;
    }
    return "$'" + escaped(word, "'\\") + "'";
}

std::string signal_name(int signal)
{
    // The abbreviation comes without its prefix, such as PIPE, which is the form that env's signal
    // options take; the output operator for End puts SIG in front itself. A signal without a name
    // is shown by its number.
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? name : std::to_string(signal);
}

std::string error_name(long long error)
{
    // Gives the symbolic name, such as EPIPE, and for a number without one the number itself. The
    // error is expected as a positive value.
    const char* name = strerrorname_np(static_cast<int>(error));
    return name != nullptr ? name : std::to_string(error);
}

// Builds the line from left to right as a chain in which each tool starts the next: env, setpriv,
// prlimit, unshare, then the program with its arguments and redirections. What bash can't
// reproduce is gathered in `why`. With path ./ahoj, argv {ahoj, -h}, input from /dev/null and
// output closed, the result is ./ahoj -h </dev/null >&-; echo "status ${PIPESTATUS[0]}".
Rerun rerun_of(const Launch& launch, const std::string& path, const Channel& in, const Channel& out)
{
    std::vector<std::string> why;
    for (const Channel* c : {&in, &out}) {
        if (!c->no_shell.empty()) {
            why.push_back(c->no_shell);
        }
    }
    std::string line = in.prepare + out.prepare;
    std::string env;
    if (launch.environment) {
        env += " -i";
        // env takes its first word without '=' for the command to run, so such an entry would end
        // the list of variables there. An empty entry is caught by the first test, before entry[0]
        // is looked at.
        if (std::any_of(launch.environment->begin(), launch.environment->end(),
                        [](const std::string& entry) {
                            return entry.find('=') == std::string::npos || entry[0] == '=';
                        })) {
            why.push_back("env cannot pass an entry without a name and '='");
        }
    }
    for (const int s : launch.ignored_signals) {
        env += " --ignore-signal=" + signal_name(s);
    }
    for (const int s : launch.blocked_signals) {
        env += " --block-signal=" + signal_name(s);
    }
    // The entries follow the signal options, because env stops looking for options at its first
    // other word.
    if (launch.environment) {
        for (const auto& entry : *launch.environment) {
            env.append(" ").append(quote(entry));
        }
    }
    if (!env.empty()) {
        line += "env" + env + " ";
    }
    std::string program = path;
    // Making the copy goes in front of everything gathered so far, while setpriv goes behind env
    // and so is started by it. From here on the line names the copy in the current directory
    // instead of `path`.
    if (launch.privilege != Privilege::None) {
        const bool setuid = launch.privilege == Privilege::SetUserIdRoot;
        program = setuid ? "./ahoj-setuid" : "./ahoj-capable";
        line = "cp " + quote(path) + " " + program + "; " +
               (setuid ? "chmod 4755 " : "setcap cap_net_bind_service=ep ") + program +
               "; chmod 755 .; " + line + "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    // After setpriv, which would not start with a limit on descriptors.
    if (!launch.limits.empty()) {
        line += "prlimit";
        for (const auto& limit : launch.limits) {
            // Whatever is neither of the first two counts as RLIMIT_NOFILE; run refuses other
            // resources. A single number sets soft and hard limit alike, as run does.
            line += limit.resource == RLIMIT_FSIZE ? " --fsize="
                    : limit.resource == RLIMIT_AS  ? " --as="
                                                   : " --nofile=";
            line += std::to_string(limit.value);
        }
        line += " -- ";
    }
    // A new pid namespace holds only for children of the process that asked for it. Without --fork
    // the program would take unshare's own place and not be process 1.
    if (launch.pid_one) {
        line += "unshare --user --map-root-user --pid --fork ";
    }
    // If the line has grown beyond the two preparations, some tool stands before the program.
    // bash's exec -a can name only what bash itself execs, so it has no say over what that tool
    // starts.
    const bool started_by_another = line.size() != in.prepare.size() + out.prepare.size();
    // A name of its own goes through bash's exec -a, in a subshell so that
    // the status is still reported; a name that bash gives it anyway needs none.
    const bool named = !launch.argv.empty() && launch.argv[0] != "ahoj" && launch.argv[0] != path;
    // The order of the tests matters little for the message but `named` is false for an empty
    // argv, so argv[0] isn't read further down either.
    if (launch.argv.empty()) {
        why.push_back("no shell runs a program with an empty argv");
    } else if (named && started_by_another) {
        why.push_back("exec -a cannot name a program that env, prlimit, unshare or setpriv starts");
    }
    line += named ? "(exec -a " + quote(launch.argv[0]) + " " + program : program;
    for (std::size_t i = 1; i < launch.argv.size(); ++i) {
        line.append(" ").append(quote(launch.argv[i]));
    }
    line.append(named ? ")" : "").append(" ").append(in.shell).append(" ").append(out.shell);
    // When output goes into a pipe, $? would be the status of od; element 0 is the status of the
    // program, with or without a pipe.
    line.append("; echo \"status ${PIPESTATUS[0]}\"");
    // For calls write and writev, descriptor 1 and error EIO the reason reads: no shell makes
    // write and writev on descriptor 1 fail with EIO. An error of 0 stands for a call that is
    // skipped and returns 0.
    if (launch.inject) {
        std::string calls;
        for (const auto& call : launch.inject->calls) {
            calls += (calls.empty() ? "" : " and ") + call;
        }
        const char* where = launch.inject->on_standard_output_only ? " on descriptor 1" : "";
        why.push_back("no shell makes " + calls + where +
                      (launch.inject->error == 0
                           ? " return 0"
                           : " fail with " + error_name(launch.inject->error)));
    }
    Rerun rerun;
    // Each reason gets its full stop here and so must come without one.
    for (const auto& reason : why) {
        rerun.no_shell += (rerun.no_shell.empty() ? "" : " ") + reason + ".";
    }
    rerun.line = line;
    // Behind a # bash takes the reasons for a comment, so the line can still be pasted and run as
    // far as it goes.
    if (!rerun.no_shell.empty()) {
        rerun.line += "  # " + rerun.no_shell;
    }
    if (launch.audit || launch.trace) {
        rerun.line += "  # The run was also audited by seccomp and traced; strace -f shows its "
                      "system calls.";
    }
    return rerun;
}

// The pointers lead into the strings themselves, so the vector must outlive them and stay
// unchanged. The null at the end is what execve stops at; for no strings it is the only element.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

int call_number(const std::string& name)
{
    // Gives the number for the machine the runner is built for. A name that libseccomp doesn't
    // know at all is an error in the launch and is reported before anything starts.
    const int number = seccomp_syscall_resolve_name(name.c_str());
    if (number == __NR_SCMP_ERROR) {
        throw std::invalid_argument("no system call named " + name);
    }
    return number;
}

// The call must meet all the conditions for the rule to apply; with none given the rule holds for
// the call whatever its arguments.
void add_rule(scmp_filter_ctx filter, uint32_t action, const std::string& name,
              std::vector<scmp_arg_cmp> conditions = {})
{
    const int added =
        seccomp_rule_add_array(filter, action, call_number(name),
                               static_cast<unsigned>(conditions.size()), conditions.data());
    if (added != 0) {
        // libseccomp returns the negative error code, while fail looks at errno.
        errno = -added;
        fail("seccomp_rule_add");
    }
}

// One seccomp program for the injected errors and the audit together, compiled
// here so that the child only has to load it.
std::vector<sock_filter> compile_filter(const Launch& launch)
{
    // An empty program has length 0, which become_program takes to mean that there is nothing to
    // load.
    if (!launch.inject && !launch.audit) {
        return {};
    }
    // Everything is allowed that no rule below names.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        fail("seccomp_init");
    }
    if (launch.inject) {
        for (const auto& name : launch.inject->calls) {
            std::vector<scmp_arg_cmp> on_output;
            if (launch.inject->on_standard_output_only) {
                // Compares argument 0, the descriptor in the write calls, with 1, so the same call
                // on standard error still goes through.
                on_output.push_back(scmp_arg_cmp{0, SCMP_CMP_EQ, 1, 0});
            }
            // The kernel doesn't carry out the call but returns this error at once. With error 0
            // the program sees a result of 0, as if nothing had been written.
            add_rule(filter, SCMP_ACT_ERRNO(static_cast<uint16_t>(launch.inject->error)), name,
                     on_output);
        }
    }
    if (launch.audit) {
        // Calls that read, open or look things up, or make connections. A launch's audit list
        // names the exceptions; the first call outside it ends the whole process with SIGSYS,
        // which shows up in the outcome as a killing signal.
        static const char* const forbidden[] = {
            "read",       "readv",      "pread64",    "preadv", "preadv2", "recvfrom",
            "recvmsg",    "recvmmsg",   "open",       "openat", "openat2", "creat",
            "readlink",   "readlinkat", "stat",       "lstat",  "access",  "faccessat",
            "faccessat2", "getdents",   "getdents64", "socket", "connect", "open_by_handle_at"};
        const auto& allowed = *launch.audit;
        for (const std::string name : forbidden) {
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
                add_rule(filter, SCMP_ACT_KILL_PROCESS, name);
            }
        }
        // fstat goes through these two with an empty path and AT_EMPTY_PATH.
        add_rule(filter, SCMP_ACT_KILL_PROCESS, "newfstatat",
                 {scmp_arg_cmp{3, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0}});
        // The rule matches when flags & AT_EMPTY_PATH is 0, that is, when a path is really looked
        // up: flags 0x100 give 0 and kill, flags 0x1000 give 0x1000 and pass. The flags are
        // argument 2 here but argument 3 in newfstatat. Neither rule consults the audit list.
        add_rule(filter, SCMP_ACT_KILL_PROCESS, "statx",
                 {scmp_arg_cmp{2, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0}});
    }
    Channel image;
    // libseccomp exports to a descriptor only, so the program takes a detour through a file in
    // memory and is read back from its start.
    image.ours = Fd(memfd_create("seccomp-filter", MFD_CLOEXEC), "memfd_create");
    const int exported = seccomp_export_bpf(filter, image.ours.get());
    // Released before the result is looked at, so a failed export frees it too.
    seccomp_release(filter);
    if (exported != 0) {
        errno = -exported;
        fail("seccomp_export_bpf");
    }
    const std::string bytes = read_file_from_start(image);
    // One instruction takes 8 bytes, so 80 exported bytes make 10 elements.
    std::vector<sock_filter> program(bytes.size() / sizeof(sock_filter));
    std::memcpy(program.data(), bytes.data(), program.size() * sizeof(sock_filter));
    return program;
}

// What the child does between fork and exec, prepared beforehand: only
// async-signal-safe calls may follow the fork.
struct ChildPlan {
    // The pointers in this plan borrow from locals of run, which stay in place until the child has
    // been started; the child works on its own copy of that memory.
    const char* path;
    char** argv;
    char** envp;
    // What becomes descriptor 0, 1 and 2, in that order; a negative number means that the program
    // starts with that one closed.
    std::array<int, 3> fds;
    // Indexed by signal number, so element 0 is never used.
    std::array<bool, NSIG> ignored{};
    // The program's complete signal mask, not an addition to the one it would inherit.
    sigset_t blocked{};
    std::array<std::pair<int, rlimit>, 3> limits{};
    // How many elements of `limits` count, from the front.
    std::size_t limit_count = 0;
    // An empty string leaves the child in the runner's current directory.
    const char* directory;
    bool trace;
    sock_fprog filter{};
    bool as_nobody; // started by user and group 65534, the filter loaded before
    int report;     // the call that failed and its errno go here
};

// Of fixed size and without pointers, so that it can cross the pipe as plain bytes. It is far
// smaller than PIPE_BUF, so the write arrives whole or not at all.
struct Report {
    int error;
    std::array<char, 48> call;
};

// Runs in the child, hence the copying by hand. The loop stops one short of the array, so at most
// 47 characters are taken and the last byte stays zero as terminator.
[[noreturn]] void give_up(const ChildPlan& plan, const char* call)
{
    Report report{errno, {}};
    for (std::size_t i = 0; call[i] != '\0' && i + 1 < report.call.size(); ++i) {
        report.call[i] = call[i];
    }
    [[maybe_unused]] const auto written = write(plan.report, &report, sizeof report);
    // Not exit, which would run the handlers and flush the buffers that the child has copied from
    // the runner.
    _exit(127);
}

// The order of the steps is part of the contract: each one can rule out those that come later, as
// limits, the filter and the change of user do. It never returns; it ends in the program or in
// give_up.
[[noreturn]] void become_program(const ChildPlan& plan)
{
    // An ignored signal stays ignored across exec. Every disposition is therefore set anew, so
    // that the program doesn't depend on what the runner was started with.
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction action {};
        action.sa_handler = plan.ignored[static_cast<std::size_t>(s)] ? SIG_IGN : SIG_DFL;
        sigaction(s, &action, nullptr); // fails, harmlessly, for SIGKILL, SIGSTOP and the like
    }
    if (plan.directory[0] != '\0' && chdir(plan.directory) != 0) {
        give_up(plan, "chdir");
    }
    // The sources all have numbers from 3 upwards, which Fd sees to, so filling one target can't
    // overwrite a source that is still needed. dup2 also leaves the target open across exec.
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
    // From here on a successful exec stops the child with SIGTRAP; that is the first stop
    // trace_to_exit waits for.
    if (plan.trace && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        give_up(plan, "ptrace(PTRACE_TRACEME)");
    }
    // Replaces the mask as a whole, which also removes SIGCHLD, blocked by run in the parent while
    // it traces.
    if (sigprocmask(SIG_SETMASK, &plan.blocked, nullptr) != 0) {
        give_up(plan, "sigprocmask");
    }
    // Only what exec needs comes after the filter: it may refuse any other
    // call. No new privileges would undo a set-user-ID start, so that one has
    // the filter loaded by root, which needs no such promise.
    if (plan.filter.len != 0) {
        if (!plan.as_nobody && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            give_up(plan, "prctl(PR_SET_NO_NEW_PRIVS)");
        }
        if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &plan.filter) != 0) {
            give_up(plan, "seccomp(SECCOMP_SET_MODE_FILTER)");
        }
    }
    // The user comes last, since setuid gives up the root rights that setgroups and setgid need.
    if (plan.as_nobody) {
        constexpr gid_t nobody = 65534;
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
    // Returns only if it has failed. On success the report pipe closes with exec, and the parent
    // reads end of file.
    execve(plan.path, plan.argv, plan.envp);
    give_up(plan, "execve");
}

// fork, or for the first process of new namespaces the clone system call that
// fork is made of.
pid_t start(const ChildPlan& plan, bool pid_one)
{
    // With a null stack the raw clone goes on in a copy of the parent's stack, just like fork, and
    // SIGCHLD is the signal that tells the parent of its end. The new user namespace is what lets
    // an ordinary user make a pid namespace.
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

// Never negative, because poll would take that for a wait without end. The duration is cut to
// whole milliseconds, so 0.7 ms left already counts as 0.
int remaining_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// For the status of a process that has ended; a stop must be sorted out before, as it would be
// taken for a killing signal.
End end_of(int status)
{
    return WIFEXITED(status) ? End::exited(WEXITSTATUS(status)) : End::killed(WTERMSIG(status));
}

// Waits, until the deadline, for the traced child to stop or end. SIGCHLD is
// blocked while the child is traced, so that sigtimedwait can bound the wait.
bool wait_traced(pid_t pid, int& status, Clock::time_point deadline)
{
    // A SIGCHLD that arrives between waitpid and sigtimedwait stays pending because it is blocked,
    // and ends the wait at once. Unblocked it would be lost, and the stop would be noticed only at
    // the deadline.
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG | __WALL);
        if (done == pid) {
            return true;
        }
        // After an interrupted waitpid the loop simply goes round again.
        if (done < 0 && errno != EINTR) {
            fail("waitpid");
        }
        const int ms = remaining_ms(deadline);
        if (ms == 0) {
            return false;
        }
        // 2500 ms become 2 s and 500000000 ns. Why the wait ended doesn't matter, as waitpid and
        // the clock are asked again in any case.
        const timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        sigtimedwait(&child, nullptr, &wait);
    }
}

// For files under /proc, whose length isn't known beforehand and which are therefore read until
// nothing comes.
std::string slurp(const std::string& path)
{
    Channel file;
    file.ours = Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC), "open(/proc/PID)");
    return read_available(file);
}

// The bytes that a writev or pwritev call at its entry asks to write.
unsigned long long iovec_total(pid_t pid, unsigned long long address, unsigned long long count)
{
    // The array is in the child's memory and its address means nothing here, so it is copied over
    // first. The kernel takes at most 1024 elements per call, which also bounds what we allocate.
    // Buffers of 5, 1 and 4 bytes give 10; an array that can't be copied whole gives 0.
    std::vector<iovec> vectors(std::min<unsigned long long>(count, 1024));
    const iovec local{vectors.data(), vectors.size() * sizeof(iovec)};
    const iovec remote{reinterpret_cast<void*>(address), local.iov_len};
    unsigned long long total = 0;
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(local.iov_len)) {
        for (const auto& v : vectors) {
            total += v.iov_len;
        }
    }
    return total;
}

// Lets the traced child run to its exit stop, recording each call of the write
// family on the way, takes the snapshot there, and lets it go on to end. Sets
// the end when it is the one that reaped the child.
void trace_to_exit(pid_t pid, Clock::time_point deadline, Outcome& outcome, bool& reaped)
{
    // Expects a child that has asked to be traced, and SIGCHLD blocked. If the deadline passes, it
    // returns with `reaped` false and no end set, and the poll loop in run takes over.
    int status = 0;
    bool started = false;
    constexpr std::size_t none = ~std::size_t{0};
    // An index and not a pointer, because outcome.writes may move its elements when it grows.
    std::size_t entered = none; // the write that has entered and not yet returned
    while (wait_traced(pid, status, deadline)) {
        // The child has ended without an exit stop, and waitpid has already reaped it, so run must
        // neither wait for it nor kill it.
        if (!WIFSTOPPED(status)) {
            outcome.end = end_of(status);
            reaped = true;
            return;
        }
        long signal_to_pass = 0;
        if (!started) {
            started = true; // the stop after exec
            // Asks for a stop just before the end, for the child to be killed should the runner
            // die, and for system call stops to carry bit 0x80, which tells them from a real
            // SIGTRAP.
            ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD);
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            // The exit stop has SIGTRAP (5) with event 6 above it, so status >> 8 is 0x605. The
            // process is ending but still has its memory, so its maps can still be read; once it
            // has gone on they are empty.
            const std::string proc = "/proc/" + std::to_string(pid);
            outcome.at_exit = ExitSnapshot{slurp(proc + "/maps"), slurp(proc + "/status")};
            // Lets the child end by itself. It isn't reaped here, so run finds its end through the
            // pid file descriptor.
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            return;
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            // A system call stops the child twice, on entry and on return, with the same status;
            // `op` tells the two apart.
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
                fail("ptrace(PTRACE_GET_SYSCALL_INFO)");
            }
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                // A call that never returned keeps an empty result; its place must not receive the
                // result of a later call.
                entered = none;
                const auto nr = static_cast<long>(info.entry.nr);
                char* name =
                    seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, static_cast<int>(nr));
                outcome.calls.emplace_back(name != nullptr ? name : std::to_string(nr));
                // The name was allocated by libseccomp for the caller; free takes the null of an
                // unknown number as well.
                std::free(name);
                const auto* a = info.entry.args;
                Write w;
                // Arguments 0 and 2 are the descriptor and the length. The vector calls below have
                // a count of buffers in argument 2 instead, so their length is added up from the
                // child's memory.
                if (nr == SYS_write || nr == SYS_pwrite64) {
                    w = {nr == SYS_write ? "write" : "pwrite64", static_cast<long long>(a[0]), a[2],
                         std::nullopt};
                } else if (nr == SYS_writev || nr == SYS_pwritev || nr == SYS_pwritev2) {
                    w = {nr == SYS_writev    ? "writev"
                         : nr == SYS_pwritev ? "pwritev"
                                             : "pwritev2",
                         static_cast<long long>(a[0]), iovec_total(pid, a[1], a[2]), std::nullopt};
                }
                // An empty name means that the call isn't one of the write family; it is listed in
                // `calls` only.
                if (!w.call.empty()) {
                    entered = outcome.writes.size();
                    outcome.writes.push_back(w);
                }
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && entered != none) {
                // The raw result of the kernel: a failure is the negative error number, such as
                // -32 for EPIPE, and not -1.
                outcome.writes[entered].result = info.exit.rval;
                entered = none;
            }
        } else {
            // A signal on its way to the program. It has to be handed over when the child goes on,
            // or tracing would swallow it and change how the program ends.
            signal_to_pass = WSTOPSIG(status);
        }
        // Runs the child to the next entry or return of a system call, or to whatever stops it
        // earlier.
        ptrace(PTRACE_SYSCALL, pid, nullptr, signal_to_pass);
    }
}

// A copy of the program that the user nobody may start with privileges, in a
// directory of its own that is gone once the run is over.
struct PrivilegedCopy {
    std::filesystem::path directory;
    std::string path;

    // run makes this copy and is itself used here to start setcap, so the two call each other. The
    // file must be in place with its mode before setcap marks it.
    PrivilegedCopy(const std::string& program, Privilege privilege)
    {
        std::string name = std::filesystem::temp_directory_path() / "ahoj-privileged-XXXXXX";
        if (mkdtemp(name.data()) == nullptr) {
            fail("mkdtemp");
        }
        directory = name;
        path = directory / "ahoj";
        namespace fs = std::filesystem;
        // mkdtemp makes the directory for its owner alone; the user nobody must be able to enter
        // it to start the copy.
        fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
        fs::copy_file(program, path);
        // The mode is set outright, since the copy would otherwise keep that of the original.
        // 04755 is the set-user-ID bit on top of 0755.
        if (chmod(path.c_str(), privilege == Privilege::SetUserIdRoot ? 04755 : 0755) != 0) {
            fail("chmod");
        }
        if (privilege == Privilege::FileCapability) {
            Launch setcap;
            setcap.program = setcap_path();
            setcap.argv = {"setcap", "cap_net_bind_service=ep", path};
            const Outcome set = run(setcap);
            if (set.end != End::exited(0)) {
                throw std::runtime_error("setcap " + path + ": " + set.error);
            }
        }
    }
    PrivilegedCopy(const PrivilegedCopy&) = delete;
    PrivilegedCopy& operator=(const PrivilegedCopy&) = delete;
    ~PrivilegedCopy()
    {
        // A destructor must not throw, so a directory that can't be removed is passed over.
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    // Looks in fixed places, because the sbin directories are often not in PATH. Empty when
    // neither holds an executable file, which privilege_unavailable turns into a reason.
    static std::string setcap_path()
    {
        for (const char* candidate : {"/usr/sbin/setcap", "/sbin/setcap"}) {
            if (access(candidate, X_OK) == 0) {
                return candidate;
            }
        }
        return {};
    }
};

// Kills and reaps the child if the run is abandoned half-way.
struct ChildGuard {
    // `reaped` must be set as soon as a wait has collected the child: its number may then belong
    // to another process, which the kill would hit. A child still running when run returns or
    // throws is ended here, and __WALL waits for it whatever its kind.
    pid_t pid;
    bool reaped = false;
    ~ChildGuard()
    {
        if (!reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, __WALL);
        }
    }
};

} // namespace

// Takes ownership of the result of `call`, and throws in its name if that is negative.
Fd::Fd(int fd, const char* call) : fd_(fd)
{
    if (fd_ < 0) {
        fail(call);
    }
    // Happens when the runner itself was started with a standard stream closed, so that open or
    // pipe2 hands out 0, 1 or 2. Such a number would be overwritten by dup2 in become_program
    // before it has been used.
    if (fd_ <= 2) {
        const int moved = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
        ::close(fd_);
        fd_ = moved;
        if (fd_ < 0) {
            fail("fcntl(F_DUPFD_CLOEXEC)");
        }
    }
}

// The source is left with -1, which its destructor ignores, so the descriptor has one owner.
Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept
{
    // The descriptor held so far goes to `other` and is closed when that object ends, not at once.
    std::swap(fd_, other.fd_);
    return *this;
}

Fd::~Fd()
{
    reset();
}

// May be called more than once. run uses it to close its copies of the child's ends long before
// the objects themselves end.
void Fd::reset()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

const std::string& expected_line()
{
    // Decoded once, on the first call. Two digits make a byte, so 41 gives A; the bound i + 1 <
    // size leaves out a single digit at the end.
    static const std::string line = [] {
        const std::string hex = AHOJ_EXPECTED_LINE_HEX;
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }();
    return line;
}

std::string executable()
{
    const char* path = std::getenv("AHOJ");
    // Set but empty counts as unset, since an empty path can't be started.
    if (path == nullptr || *path == '\0') {
        throw std::runtime_error("set AHOJ to the path of the executable under test");
    }
    return path;
}

namespace output {

Channel regular_file()
{
    Channel c = regular_file_behind(true);
    c.shell = ">out.txt";
    return c;
}

Channel pipe()
{
    Channel c;
    std::tie(c.ours, c.child) = make_pipe();
    // A pipe holds only so much. If it were read only after the end, a program that writes more
    // would wait for room until the deadline.
    c.read_while_running = true;
    c.shell = "| od -c";
    return c;
}

Channel terminal()
{
    Channel c;
    std::tie(c.ours, c.child) = make_terminal();
    c.read_while_running = true;
    c.no_shell = "Run it on a terminal: standard output must be one";
    return c;
}

Channel dev_full()
{
    return device("/dev/full", O_WRONLY, ">/dev/full");
}

Channel closed()
{
    // With no child's end set, become_program finds a negative number and closes descriptor 1.
    Channel c;
    c.shell = ">&-";
    return c;
}

Channel read_only_file()
{
    Channel c = regular_file_behind(false);
    // The file has to exist before bash can open it for reading on descriptor 1.
    c.prepare = "touch out.txt; ";
    c.shell = "1<out.txt";
    return c;
}

Channel broken_pipe()
{
    Channel c;
    // The reading end goes with the temporary pair at the end of this statement, so nobody can
    // read when the program writes, and it gets SIGPIPE or EPIPE.
    c.child = make_pipe().second;
    // The reader has ended before the program starts, so the pipe is broken
    // for certain, not only by the time of the write.
    c.prepare = "exec 3> >(:); wait $!; ";
    c.shell = ">&3";
    return c;
}

Channel full_nonblocking_pipe()
{
    Channel c;
    std::tie(c.ours, c.child) = make_pipe();
    // O_NONBLOCK belongs to the open pipe, so the child's descriptor has it too.
    const int writer = c.child.get();
    if (fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK) != 0) {
        fail("fcntl(O_NONBLOCK)");
    }
    // Fills the pipe page by page and counts the filler in `skip`, which run cuts off the front of
    // what it collects. A pipe of 65536 bytes takes 16 rounds.
    const std::array<char, 4096> page{};
    ssize_t n = 0;
    while ((n = write(writer, page.data(), page.size())) > 0) {
        c.skip += static_cast<std::size_t>(n);
    }
    // The loop ends at any failed write, but only EAGAIN means that the pipe is full.
    if (errno != EAGAIN) {
        fail("write(filling a pipe)");
    }
    // Collected after the end and not while the program runs, because draining the pipe would make
    // room and the writes would succeed.
    c.collect = read_available;
    c.no_shell = "No shell sets up a full non-blocking pipe";
    return c;
}

} // namespace output

namespace input {

Channel dev_null()
{
    return device("/dev/null", O_RDONLY, "</dev/null");
}

Channel closed()
{
    Channel c;
    c.shell = "<&-";
    return c;
}

Channel silent_terminal()
{
    Channel c;
    // The master stays open in `ours` and nothing is written to it, so a read by the program would
    // wait for input instead of finding a hang-up.
    std::tie(c.ours, c.child) = make_terminal();
    c.no_shell = "Run it on a terminal: standard input must be one";
    return c;
}

Channel pipe_with_data()
{
    Channel c;
    c.put = "left unread\n";
    auto [reader, writer] = make_pipe();
    if (write(writer.get(), c.put.data(), c.put.size()) != static_cast<ssize_t>(c.put.size())) {
        fail("write(standard input)");
    }
    // Program and runner hold the same reading end, so what the one reads is gone for the other.
    // The text has 12 bytes; if the program took 5, "unread\n" would be left to collect. The
    // writer closes on return, so end of file follows the text.
    c.child = duplicate(reader.get());
    c.ours = std::move(reader);
    c.collect = read_available;
    c.shell = "< <(echo left unread)";
    return c;
}

} // namespace input

std::ostream& operator<<(std::ostream& os, const End& end)
{
    switch (end.how) {
    case End::How::Exited:
        return os << "exited with " << end.value;
    case End::How::Killed:
        return os << "killed by SIG" << signal_name(end.value);
    case End::How::TimedOut:
        return os << "still running after " << end.value << " ms, killed";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const Outcome& outcome)
{
    os << "\n  it " << outcome.end << "\n  standard output: \"" << escaped(outcome.output, "\"\\")
       << "\"\n  standard error: \"" << escaped(outcome.error, "\"\\") << "\"";
    // Shown only if the launch put something there; an empty rest then means that the program has
    // read it all.
    if (!outcome.input_put.empty()) {
        os << "\n  standard input left: \"" << escaped(outcome.input_left, "\"\\") << "\"";
    }
    if (!outcome.writes.empty()) {
        // A write that is called again without end is shown by its first few.
        constexpr std::size_t shown = 12;
        os << "\n  writes (" << outcome.writes.size() << "):";
        for (std::size_t i = 0; i < outcome.writes.size(); ++i) {
            // With 40 writes, 12 are printed and then "and 28 more;".
            if (i == shown) {
                os << " and " << outcome.writes.size() - shown << " more;";
                break;
            }
            const Write& w = outcome.writes[i];
            os << " " << w.call << "(" << w.fd << ", " << w.length << " bytes) = ";
            if (!w.result) {
                os << "(never returned)";
            } else if (*w.result < 0) {
                // The result is the negative error number, so it is turned round before its name
                // is looked up: -32 is shown as -EPIPE.
                os << "-" << error_name(-*w.result);
            } else {
                os << *w.result;
            }
            os << ";";
        }
    }
    return os << "\n  rerun by hand: " << outcome.rerun.line << "\n";
}

Rerun rerun_line(const Launch& launch)
{
    // Makes both channels only for the shell text they carry and drops them again; nothing is
    // started.
    const std::string path = launch.program.empty() ? executable() : launch.program;
    return rerun_of(launch, path, launch.input(), launch.output());
}

std::string privilege_unavailable(Privilege privilege)
{
    if (privilege == Privilege::None) {
        return {};
    }
    // Only root can give the copy its privileges and then change to the user nobody.
    if (geteuid() != 0) {
        return "the suite does not run as root, so it cannot make a privileged copy for the "
               "user nobody to start";
    }
    // Asks about the directory in which PrivilegedCopy puts its copy. On a nosuid mount the kernel
    // ignores set-user-ID bits and file capabilities alike, so the program would start without
    // being marked secure.
    struct statvfs file_system {};
    if (statvfs(std::filesystem::temp_directory_path().c_str(), &file_system) != 0) {
        fail("statvfs");
    }
    if ((file_system.f_flag & ST_NOSUID) != 0) {
        return "the temporary directory is on a file system mounted nosuid";
    }
    if (privilege == Privilege::FileCapability && PrivilegedCopy::setcap_path().empty()) {
        return "setcap is not installed (Debian's libcap2-bin)";
    }
    return {};
}

Outcome run(const Launch& launch)
{
    Outcome outcome;
    const std::string subject = launch.program.empty() ? executable() : launch.program;
    // Lives until run returns, so the copy is there for as long as the child may need it, and is
    // removed after the guard further down has ended the child.
    std::optional<PrivilegedCopy> copy;
    if (launch.privilege != Privilege::None) {
        copy.emplace(subject, launch.privilege);
    }
    const std::string& path = copy ? copy->path : subject;
    Channel in = launch.input();
    Channel out = launch.output();
    auto [error_reader, error_writer] = make_pipe();
    auto [report_reader, report_writer] = make_pipe();
    // Takes `subject` and not `path`, since the temporary copy will be gone by the time anyone
    // pastes the line.
    outcome.rerun = rerun_of(launch, subject, in, out);
    outcome.input_put = in.put;

    std::vector<std::string> argv_strings = launch.argv;
    std::vector<std::string> env_strings;
    if (launch.environment) {
        env_strings = *launch.environment;
    } else {
        // Without an environment of its own the program gets the runner's, as a copy.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            env_strings.emplace_back(*entry);
        }
    }
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    // Compiled before the fork, because libseccomp allocates memory.
    std::vector<sock_filter> filter = compile_filter(launch);

    // The values go by position and so must follow the order of the fields in ChildPlan.
    ChildPlan plan{path.c_str(),
                   argv.data(),
                   envp.data(),
                   {in.child.get(), out.child.get(), error_writer.get()},
                   {},
                   {},
                   {},
                   0,
                   launch.directory.c_str(),
                   launch.trace,
                   {static_cast<unsigned short>(filter.size()), filter.data()},
                   launch.privilege != Privilege::None,
                   report_writer.get()};
    for (const int s : launch.ignored_signals) {
        // at throws for a number outside the array, here in the parent, before there is a child.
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
            limit.resource != RLIMIT_NOFILE) {
            throw std::invalid_argument(
                "the runner sets RLIMIT_FSIZE, RLIMIT_AS and RLIMIT_NOFILE");
        }
        // Soft and hard limit are the same, so the program can't simply raise its soft limit
        // again.
        plan.limits[plan.limit_count++] = {limit.resource, rlimit{limit.value, limit.value}};
    }

    // One deadline for tracing and polling together, so the second gets only what the first has
    // left.
    const auto deadline = Clock::now() + launch.time_limit;
    sigset_t child_signal, saved_mask;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    // Blocked before the child exists, so that not even its first stop can be missed by
    // wait_traced.
    if (launch.trace) {
        sigprocmask(SIG_BLOCK, &child_signal, &saved_mask);
    }
    // From here on every way out of this function, exceptions included, leaves no child behind.
    ChildGuard child{start(plan, launch.pid_one)};
    // Makes the end of the process something that poll can wait for, alongside the streams.
    Fd process(static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0)), "pidfd_open");
    // Our copies of the child's ends must go, or the pipes would never reach end of file: the read
    // of the report below would hang, and so would the loop that drains the streams.
    in.child.reset();
    out.child.reset();
    error_writer.reset();
    report_writer.reset();
    // Empty once exec has closed the child's end; otherwise why it never ran.
    Report report{};
    // Waits until the child has either execed, which gives 0 bytes, or sent a whole Report.
    if (read(report_reader.get(), &report, sizeof report) == sizeof report) {
        throw std::system_error(report.error, std::generic_category(),
                                "in the child, " + std::string(report.call.data()));
    }
    if (launch.trace) {
        trace_to_exit(child.pid, deadline, outcome, child.reaped);
        sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    }

    // One poll for everything: the streams that we drain and the process's end.
    std::vector<std::pair<int, std::string*>> sources{{error_reader.get(), &outcome.error}};
    if (out.read_while_running) {
        sources.emplace_back(out.ours.get(), &outcome.output);
    }
    // A child reaped during tracing must not be waited for again; only its streams are left to
    // drain.
    bool ended = child.reaped;
    // Goes on until the process has ended and each stream has closed, as output can still be in a
    // pipe after the end.
    while (!ended || !sources.empty()) {
        std::vector<pollfd> polled;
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
        // Nothing happened in the time that was left. What has been read so far stays in the
        // outcome.
        if (ready == 0) {
            outcome.end = End::timed_out(launch.time_limit);
            return outcome; // the guard kills it
        }
        // The process was added last, so it is the back element whenever it was added at all.
        // After an interrupted poll every revents is still 0 and the round does nothing.
        if (!ended && polled.back().revents != 0) {
            siginfo_t info{};
            if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process.get()), &info,
                       WEXITED | __WALL) != 0) {
                fail("waitid(P_PIDFD)");
            }
            child.reaped = true;
            outcome.end = info.si_code == CLD_EXITED ? End::exited(info.si_status)
                                                     : End::killed(info.si_status);
            ended = true;
        }
        // Backwards, so that erasing a source doesn't shift those still to be visited, and
        // polled[i] goes on matching sources[i].
        for (std::size_t i = sources.size(); i-- > 0;) {
            if (polled[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> chunk{};
            const ssize_t n = read(polled[i].fd, chunk.data(), chunk.size());
            if (n > 0) {
                // End of file or an error closes the source; an interrupted read leaves it for the
                // next round.
                sources[i].second->append(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A pseudo-terminal master reports EIO once the slave is gone.
                sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    if (out.collect != nullptr) {
        // `skip` is the filler that was in the pipe before the program started; what remains is
        // the program's own output.
        outcome.output = out.collect(out).substr(out.skip);
    }
    // Read after the end of the program, so it is exactly what the program left.
    if (in.collect != nullptr) {
        outcome.input_left = in.collect(in);
    }
    return outcome;
}

} // namespace ahoj_test
