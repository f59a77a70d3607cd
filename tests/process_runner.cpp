/*
 * Starts a program with chosen streams, arguments, environment and restrictions, and reports how
 * it ended and what it wrote. run takes an input and an output Channel from the Launch, spawns the
 * child on their child ends, closes its own copies of those, then polls the streams and the
 * process until they have ended or the deadline passes. A plain launch goes through posix_spawn;
 * one with a filter or an exit snapshot needs fork. Set-up that fails throws, and Fd closes what
 * was opened by then.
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
#include <map>
#include <poll.h>
#include <seccomp.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <tuple>
#include <unistd.h>
#include <utility>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace ahoj_test {
namespace {

// Bounds the whole run, tracing included, since run fixes one deadline before it spawns the child.
constexpr auto time_limit = std::chrono::seconds(5);
using Clock = std::chrono::steady_clock;

// Takes the error from errno, so a caller whose function returns its error instead must store it
// there first.
[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// The copy gets a number of 3 or above and shares offset and status flags with the original: what
// the child writes through one moves the offset of the other.
Fd duplicate(int fd)
{
    return Fd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

std::pair<Fd, Fd> make_pipe()
{
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    return {Fd(ends[0]), Fd(ends[1])};
}

// Master and slave of a new pseudo-terminal in raw mode, so that what the
// program writes arrives unchanged (no line feed turned into CR LF).
std::pair<Fd, Fd> make_terminal()
{
    // O_NOCTTY, here and on the slave, keeps the terminal from becoming the test's controlling
    // terminal.
    Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
        fail("pseudo-terminal");
    }
    std::array<char, 128> name{};
    if (ptsname_r(master.get(), name.data(), name.size()) != 0) {
        fail("ptsname_r");
    }
    Fd slave(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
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

// Reads by position and not from the file's own offset, which stands after whatever was written.
// The position is the amount gathered so far: after one full chunk the next pread starts at 4096.
std::string read_file_from_start(Channel& channel)
{
    std::string data;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = pread(channel.ours.get(), chunk.data(), chunk.size(),
                      static_cast<off_t>(data.size()))) > 0) {
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return data;
}

std::string read_available(Channel& channel)
{
    const int fd = channel.ours.get();
    // Non-blocking, so that an empty pipe whose writer is still open ends the loop with EAGAIN,
    // where a blocking read would wait for more.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string data;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0) {
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return data;
}

Channel regular_file_behind(bool child_may_write, std::string shell)
{
    Channel c;
    c.ours = Fd(memfd_create("ahoj-output", MFD_CLOEXEC));
    // The access mode belongs to the open file, so a duplicate of the read-write descriptor could
    // be written to as well. The read-only child end therefore opens the same memory file anew
    // through /proc/self/fd.
    c.child = child_may_write ? duplicate(c.ours.get())
                              : Fd(open(("/proc/self/fd/" + std::to_string(c.ours.get())).c_str(),
                                        O_RDONLY | O_CLOEXEC));
    c.collect = read_file_from_start;
    c.shell = std::move(shell);
    return c;
}

// Opens nothing: a child end with a negative number makes the spawning functions close that
// descriptor in the child.
Channel left_closed(std::string shell)
{
    Channel c;
    c.shell = std::move(shell);
    return c;
}

// Keeps no end on our side, since what a device takes cannot be read back afterwards.
Channel device(const char* path, int flags, std::string shell)
{
    Channel c;
    c.child = Fd(open(path, flags | O_CLOEXEC));
    c.shell = std::move(shell);
    return c;
}

// Bytes as C and bash's $'...' spell them, with `specials` behind a backslash.
std::string escaped(const std::string& bytes, const char* specials)
{
    std::string shown;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            // strchr also finds the NUL that ends specials, so a NUL byte has to be kept out here
            // to reach the hexadecimal branch.
            shown += "\\n";
        } else if (ch != '\0' && std::strchr(specials, ch) != nullptr) {
            shown += '\\';
            shown += ch;
        } else if (byte < 0x20 || byte >= 0x7f) {
            static const char hex[] = "0123456789abcdef";
            // Two digits, the high half first: byte 0xc3 gives 12 and 3, and so \xc3.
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
    // A long run of one letter or digit is shown as a command that generates it: 131071 times x
    // becomes "$(printf '%131071s' '' | tr ' ' x)". Only letters and digits qualify, as they need
    // no quoting for tr.
    if (word.size() > 80 && word.find_first_not_of(word[0]) == std::string::npos &&
        std::isalnum(static_cast<unsigned char>(word[0])) != 0) {
        return "\"$(printf '%" + std::to_string(word.size()) + "s' '' | tr ' ' " + word[0] + ")\"";
    }
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789_./=:+-") == std::string::npos) {
        return word;
    }
    // An empty word ends up here too and becomes $'', which the shell still passes as an argument.
    return "$'" + escaped(word, "'\\") + "'";
}

// Builds a bash command that repeats the launch, with comments for what a shell cannot set up. It
// is only shown, never executed, so it may be cut short.
std::string rerun_line(const Launch& launch, const std::string& path, const Channel& in,
                       const Channel& out)
{
    std::string line;
    if (launch.ignore_sigpipe) {
        line += "trap '' PIPE; ";
    }
    if (launch.environment) {
        line += "env -i ";
        for (const auto& entry : *launch.environment) {
            line += quote(entry) + " ";
        }
    }
    if (launch.argv.empty()) {
        line += "(no shell runs a program with an empty argv) ";
        // A shell passes the path as argv[0], which is accepted where the launch names the path
        // itself or its last component. For another name, such as /usr/bin/cat, bash replaces
        // itself through exec -a: the name becomes $0 of the inner bash and the remaining
        // arguments its "$@".
        line.append(path);
    } else if (launch.argv[0] != path && path.substr(path.rfind('/') + 1) != launch.argv[0]) {
        line.append("bash -c 'exec -a \"$0\" ").append(path).append(" \"$@\"' ");
        line.append(quote(launch.argv[0]));
    } else {
        line.append(path);
    }
    for (std::size_t i = 1; i < launch.argv.size(); ++i) {
        line.append(" ").append(quote(launch.argv[i]));
    }
    line.append(" ").append(in.shell).append(" ").append(out.shell);
    // The output may be a pipeline, such as one into od, so the status wanted is that of its first
    // command and not $?.
    line.append("; echo \"status ${PIPESTATUS[0]}\"");
    if (launch.filter) {
        line += "  # under a seccomp filter that " + launch.filter->description;
    }
    if (launch.environment && std::any_of(launch.environment->begin(), launch.environment->end(),
                                          [](const std::string& entry) {
                                              return entry.find('=') == std::string::npos;
                                          })) {
        line += "  # env cannot pass the entries without '='";
    }
    constexpr std::size_t longest = 2000;
    // A line of 2500 characters keeps its first 2000 and ends in "(500 more characters)".
    if (line.size() > longest) {
        line = line.substr(0, longest) + "… (" + std::to_string(line.size() - longest) +
               " more characters)";
    }
    return line;
}

// The pointers lead into the strings themselves, so the vector must outlive the exec call and must
// not be changed meanwhile. The null pointer at the end is what exec takes for the end of the
// list.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

pid_t spawn_plain(const std::string& path, const std::array<int, 3>& fds, bool ignore_sigpipe,
                  char** argv, char** envp)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added. Sources have numbers of 3 or above, so no
    // dup2 overwrites one that a later target needs, and they may be closed only after the last
    // dup2.
    for (int target = 0; target < 3; ++target) {
        const int source = fds[static_cast<std::size_t>(target)];
        if (source >= 0) {
            posix_spawn_file_actions_adddup2(&actions, source, target);
        } else {
            posix_spawn_file_actions_addclose(&actions, target);
        }
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Puts SIGPIPE back to its default action even if the test process ignores it, since an
    // ignored signal would otherwise be inherited.
    if (!ignore_sigpipe) {
        sigaddset(&defaults, SIGPIPE);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // An ignored signal stays ignored across exec, and posix_spawn has no
    // attribute to ignore one: the child inherits it from us for the moment.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    if (ignore_sigpipe) {
        sigaction(SIGPIPE, &ignore, &saved);
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp);
    // Restored before the error is looked at, so that a failed spawn does not leave the test
    // process ignoring SIGPIPE.
    if (ignore_sigpipe) {
        sigaction(SIGPIPE, &saved, nullptr);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        // posix_spawn returns the error number and does not promise to set errno, which fail
        // reads.
        errno = error;
        fail("posix_spawn");
    }
    return pid;
}

// fork rather than posix_spawn: loading a seccomp filter and asking to be
// traced must happen in the child, after its descriptors are set and before
// exec. Only async-signal-safe calls follow the fork.
pid_t spawn_prepared(const std::string& path, const std::array<int, 3>& fds, const Launch& launch,
                     char** argv, char** envp)
{
    // Prepared before the fork, as the child may not allocate. It points into the launch's own
    // filter, which the kernel only reads.
    sock_fprog program{};
    if (launch.filter) {
        program.len = static_cast<unsigned short>(launch.filter->program.size());
        program.filter = const_cast<sock_filter*>(launch.filter->program.data());
    }
    const pid_t pid = fork();
    if (pid != 0) {
        if (pid < 0) {
            fail("fork");
        }
        return pid;
    }
    // run blocks SIGCHLD before a traced launch and the child inherits that mask; without this the
    // program would start with the signal blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    for (int target = 0; target < 3; ++target) {
        const int source = fds[static_cast<std::size_t>(target)];
        if (source < 0) {
            close(target);
        } else if (dup2(source, target) != target) {
            // The child must not throw, or a second copy of the test program would go on running.
            // It leaves with 126 for a descriptor, 125 for tracing or the filter, and 127 when
            // exec fails.
            _exit(126);
        }
    }
    close_range(3, ~0U, 0);
    if (launch.stop_at_exit && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        _exit(125);
    }
    // The filter comes last, so that it cannot refuse the steps before it; it does apply to the
    // execve below. Without privileges the kernel accepts a filter only once no_new_privs is set.
    if (launch.filter && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                          syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)) {
        _exit(125);
    }
    execve(path.c_str(), argv, envp);
    _exit(127);
}

// Rounds down to whole milliseconds and never goes below 0, because a negative timeout would make
// poll wait without limit.
int remaining_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits, until the deadline, for the traced child to stop or end. SIGCHLD is
// blocked while the child is traced, so that sigtimedwait can bound the wait.
bool wait_traced(pid_t pid, int& status, Clock::time_point deadline)
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    for (;;) {
        // Asks before it waits, so a stop that has already happened is found at once. A SIGCHLD
        // that arrives between this call and sigtimedwait stays pending, being blocked, and ends
        // that wait immediately.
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
        // Splits the milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
        const timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        sigtimedwait(&child, nullptr, &wait);
    }
}

// Reads to the end without asking for a size, which files under /proc report as 0.
std::string slurp(const std::string& path)
{
    Channel file;
    file.ours = Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return read_available(file);
}

// Lets the traced child run to its exit stop, counting its system calls on the
// way, takes the snapshot there, and lets it go on to end. Returns false when
// the child ended before that.
bool trace_to_exit(pid_t pid, Clock::time_point deadline, Outcome& outcome)
{
    int status = 0;
    bool started = false;
    std::map<std::string, int> calls;
    while (wait_traced(pid, status, deadline)) {
        if (!WIFSTOPPED(status)) {
            return false; // ended: the pidfd wait collects it
        }
        long signal_to_pass = 0;
        if (!started) {
            started = true; // the stop after exec
            // The stop after exec is the first chance to set options. They ask for a stop at exit,
            // mark system call stops with bit 0x80, and have the kernel kill the child should the
            // test process die.
            ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD);
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            const std::string proc = "/proc/" + std::to_string(pid);
            outcome.at_exit =
                ExitSnapshot{slurp(proc + "/maps"), slurp(proc + "/status"), std::move(calls)};
            // Detaching ends the tracing, so the child finishes by itself and run sees its end
            // through the pidfd.
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            return true;
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            // A system call stops the child on entry and again on return; counting entries alone
            // keeps one call from counting twice.
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                const int number = static_cast<int>(info.entry.nr);
                // The library allocates the name, so it has to be freed. A number that it does not
                // know gives a null pointer and is counted under its digits.
                char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
                ++calls[name != nullptr ? name : std::to_string(number)];
                std::free(name);
            }
        } else {
            // Any other stop is a signal on its way to the child. It has to be handed on with the
            // restart, or the child would never receive it.
            signal_to_pass = WSTOPSIG(status);
        }
        ptrace(PTRACE_SYSCALL, pid, nullptr, signal_to_pass);
    }
    return false;
}

// Takes ownership of the filter context and releases it whether or not the export worked. The
// program passes through a memory file because the library exports only to a descriptor.
Filter compile(scmp_filter_ctx filter, std::string description)
{
    Fd image(memfd_create("seccomp-filter", MFD_CLOEXEC));
    const int exported = seccomp_export_bpf(filter, image.get());
    seccomp_release(filter);
    if (exported != 0) {
        errno = -exported;
        fail("seccomp_export_bpf");
    }
    Channel channel;
    channel.ours = std::move(image);
    const std::string bytes = read_file_from_start(channel);
    // An instruction takes 8 bytes, so an export of 80 bytes gives 10 of them.
    Filter result{std::move(description),
                  std::vector<sock_filter>(bytes.size() / sizeof(sock_filter))};
    std::memcpy(result.program.data(), bytes.data(), result.program.size() * sizeof(sock_filter));
    return result;
}

// Only a name that libseccomp does not know at all is an error. For a call that merely does not
// exist on this architecture it returns another negative number, which passes through.
int call_number(const std::string& name)
{
    const int number = seccomp_syscall_resolve_name(name.c_str());
    if (number == __NR_SCMP_ERROR) {
        throw std::invalid_argument("no system call named " + name);
    }
    return number;
}

// Without conditions the rule matches the call whatever its arguments; with several, all of them
// must hold. The library returns its error as a negative errno value.
void add_rule(scmp_filter_ctx filter, uint32_t action, const std::string& name,
              std::vector<scmp_arg_cmp> conditions = {})
{
    const int added =
        seccomp_rule_add_array(filter, action, call_number(name),
                               static_cast<unsigned>(conditions.size()), conditions.data());
    if (added != 0) {
        errno = -added;
        fail("seccomp_rule_add");
    }
}

} // namespace

Fd::Fd(int fd) : fd_(fd)
{
    if (fd_ < 0) {
        fail("open");
    }
    // A number from 0 to 2 comes up when the test itself runs with a standard stream closed. It is
    // moved to 3 or above, because setting up the child's streams would overwrite it: a source at
    // 0 for standard output would be lost once standard input is put there.
    if (fd_ <= 2) {
        const int moved = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
        ::close(fd_);
        fd_ = moved;
        if (fd_ < 0) {
            fail("fcntl");
        }
    }
}

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The descriptor held before goes to the other object, which closes it when it is destroyed. For a
// temporary that is the end of the statement.
Fd& Fd::operator=(Fd&& other) noexcept
{
    std::swap(fd_, other.fd_);
    return *this;
}

Fd::~Fd()
{
    reset();
}

void Fd::reset()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Decodes pairs of hexadecimal digits once, on first use: "0a" becomes the single byte 10. A lone
// digit at the end is ignored.
const std::string& expected_line()
{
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
    if (path == nullptr || *path == '\0') {
        throw std::runtime_error("set AHOJ to the path of the executable under test");
    }
    return path;
}

namespace output {

Channel regular_file()
{
    return regular_file_behind(true, "> out.txt");
}

Channel pipe()
{
    Channel c;
    std::tie(c.ours, c.child) = make_pipe();
    // Drained while the child runs, since a pipe holds a limited amount and a child that wrote
    // more would block until the time limit.
    c.read_while_running = true;
    c.shell = "| od -c";
    return c;
}

Channel terminal()
{
    Channel c;
    std::tie(c.ours, c.child) = make_terminal();
    c.read_while_running = true;
    c.shell = " # on a terminal";
    return c;
}

Channel dev_full()
{
    return device("/dev/full", O_WRONLY, ">/dev/full");
}

Channel closed()
{
    return left_closed(">&-");
}

Channel read_only_file()
{
    return regular_file_behind(false, "1<out.txt");
}

Channel broken_pipe()
{
    Channel c;
    // The reading end belongs to the temporary pair and is closed at the end of this statement. A
    // write then finds no reader and gets SIGPIPE, or EPIPE where that signal is ignored.
    c.child = make_pipe().second;
    c.shell = "| true";
    return c;
}

Channel full_nonblocking_pipe()
{
    Channel c;
    std::tie(c.ours, c.child) = make_pipe();
    // O_NONBLOCK belongs to the open pipe, so the child's descriptor has it too.
    const int writer = c.child.get();
    fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK);
    const std::array<char, 4096> page{};
    ssize_t n = 0;
    // Fills the pipe until it refuses more and counts the filler: 16 pages accepted make skip
    // 65536. run drops that many bytes from what it collects, so only what the child added
    // remains.
    while ((n = write(writer, page.data(), page.size())) > 0) {
        c.skip += static_cast<std::size_t>(n);
    }
    if (errno != EAGAIN) {
        fail("filling a pipe");
    }
    c.collect = read_available;
    c.shell = " # into a full non-blocking pipe (no shell sets one up)";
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
    return left_closed("<&-");
}

// Our end stays open though nothing is written to it: closing the master would hang up the
// terminal, and a read would return at once instead of waiting.
Channel silent_terminal()
{
    Channel c;
    std::tie(c.ours, c.child) = make_terminal();
    c.shell = "</dev/tty";
    return c;
}

Channel pipe_with_data()
{
    Channel c;
    auto [reader, writer] = make_pipe();
    if (write(writer.get(), pipe_data.data(), pipe_data.size()) !=
        static_cast<ssize_t>(pipe_data.size())) {
        fail("write");
    }
    // The child gets a second descriptor of the same reading end, so whatever it reads is gone
    // from ours. The writing end closes on return, so a child that reads gets the data and then
    // the end of file.
    c.child = duplicate(reader.get());
    c.ours = std::move(reader);
    c.collect = read_available;
    c.shell = "< <(echo left unread)";
    return c;
}

} // namespace input

// Allows every call by default and kills the process on the forbidden ones, except those named in
// allowed. execve is not among them, because it runs with the filter already loaded.
Filter no_input_filter(const std::vector<std::string>& allowed)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        fail("seccomp_init");
    }
    std::string description = "kills it on reading a descriptor or naming a path";
    static const char* const forbidden[] = {
        "read",       "readv",      "pread64",    "preadv", "preadv2", "recvfrom",
        "recvmsg",    "recvmmsg",   "open",       "openat", "openat2", "creat",
        "readlink",   "readlinkat", "stat",       "lstat",  "access",  "faccessat",
        "faccessat2", "getdents",   "getdents64", "socket", "connect", "open_by_handle_at"};
    for (const std::string name : forbidden) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            add_rule(filter, SCMP_ACT_KILL_PROCESS, name);
        }
    }
    for (const auto& name : allowed) {
        // The first name opens the exception and the others follow it: readlink and ioctl give ",
        // but for readlink, ioctl".
        description += (name == allowed.front() ? ", but for " : ", ") + name;
    }
    // fstat goes through these two with an empty path and AT_EMPTY_PATH.
    add_rule(filter, SCMP_ACT_KILL_PROCESS, "newfstatat",
             {scmp_arg_cmp{3, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0}});
    // Kills it where the flag is absent: the argument masked with AT_EMPTY_PATH equals 0. Its
    // position differs because the flags are the third argument of statx but the fourth of
    // newfstatat.
    add_rule(filter, SCMP_ACT_KILL_PROCESS, "statx",
             {scmp_arg_cmp{2, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0}});
    return compile(filter, description);
}

// The condition compares the first argument with 1, so the same calls on other descriptors go
// through. With error 0 the call is skipped and returns 0, as if it had done nothing.
Filter failing_on_stdout(const std::vector<std::string>& calls, int error)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        fail("seccomp_init");
    }
    std::string description = "makes";
    for (const auto& name : calls) {
        add_rule(filter, SCMP_ACT_ERRNO(static_cast<uint16_t>(error)), name,
                 {scmp_arg_cmp{0, SCMP_CMP_EQ, 1, 0}});
        description += " " + name;
    }
    return compile(filter,
                   description + " on descriptor 1 fail with errno " + std::to_string(error));
}

std::ostream& operator<<(std::ostream& os, const End& end)
{
    switch (end.how) {
    case End::How::Exited:
        return os << "exited with " << end.value;
    case End::How::Killed: {
        // Gives the name without its prefix, PIPE for SIGPIPE, and a null pointer for a number
        // without a name, which is then printed as digits.
        const char* name = sigabbrev_np(end.value);
        return os << "killed by SIG"
                  << (name != nullptr ? name : std::to_string(end.value).c_str());
    }
    case End::How::TimedOut:
        return os << "still running after " << time_limit.count() << " s, killed";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const Outcome& outcome)
{
    return os << "\n  it " << outcome.end << "\n  standard output: " << '"'
              << escaped(outcome.output, "\"\\") << '"' << "\n  standard error: " << '"'
              << escaped(outcome.error, "\"\\") << '"' << "\n  rerun by hand: " << outcome.rerun
              << "\n";
}

// Does the whole of one run: set-up, spawn, optional tracing, draining, and collecting what can
// only be read at the end. A program that misbehaves shows in the Outcome; an exception means that
// the run itself could not be carried out.
Outcome run(const Launch& launch)
{
    Outcome outcome;
    const std::string path = launch.program.empty() ? executable() : launch.program;
    Channel in = launch.input();
    Channel out = launch.output();
    auto [error_reader, error_writer] = make_pipe();
    outcome.rerun = rerun_line(launch, path, in, out);

    // Copies, since exec takes pointers to non-const characters while the launch is const.
    std::vector<std::string> argv_strings = launch.argv;
    std::vector<std::string> env_strings;
    if (launch.environment) {
        env_strings = *launch.environment;
    } else {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            env_strings.emplace_back(*entry);
        }
    }
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    const std::array<int, 3> fds{in.child.get(), out.child.get(), error_writer.get()};

    const auto deadline = Clock::now() + time_limit;
    const bool prepared = launch.filter || launch.stop_at_exit;
    sigset_t child_signal, saved_mask;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    // Blocked before the fork, so that no SIGCHLD from the child can be lost before wait_traced
    // waits for it.
    if (launch.stop_at_exit) {
        sigprocmask(SIG_BLOCK, &child_signal, &saved_mask);
    }
    const pid_t pid = prepared
                          ? spawn_prepared(path, fds, launch, argv.data(), envp.data())
                          : spawn_plain(path, fds, launch.ignore_sigpipe, argv.data(), envp.data());
    // A pidfd becomes readable when the process ends, so one poll can wait for that and for the
    // streams.
    Fd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    // As long as we held a writing end, the reader would never see the end of the stream and the
    // loop below would run to the deadline.
    in.child.reset();
    out.child.reset();
    error_writer.reset();
    if (launch.stop_at_exit) {
        trace_to_exit(pid, deadline, outcome);
        sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    }

    // One poll for everything: the streams that we drain and the process's end.
    std::vector<std::pair<int, std::string*>> sources{{error_reader.get(), &outcome.error}};
    if (out.read_while_running) {
        sources.emplace_back(out.ours.get(), &outcome.output);
    }
    bool ended = false;
    // The process ending is not enough: output may still lie in a pipe, so the loop goes on until
    // the streams have reached their end too.
    while (!ended || !sources.empty()) {
        std::vector<pollfd> polled;
        for (const auto& source : sources) {
            polled.push_back({source.first, POLLIN, 0});
        }
        // The process is added after the streams, so the first entries of polled match sources
        // index by index and the last one is the process.
        if (!ended) {
            polled.push_back({process.get(), POLLIN, 0});
        }
        const int ready = poll(polled.data(), polled.size(), remaining_ms(deadline));
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
        // Nothing happened up to the deadline. The child is killed and waited for, so that no
        // zombie stays behind, and the outcome keeps what was drained so far; the collecting steps
        // at the end are skipped.
        if (ready == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, __WALL);
            outcome.end = End{};
            return outcome;
        }
        if (!ended && polled.back().revents != 0) {
            siginfo_t info{};
            if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process.get()), &info,
                       WEXITED | __WALL) != 0) {
                fail("waitid");
            }
            outcome.end = info.si_code == CLD_EXITED ? End::exited(info.si_status)
                                                     : End::killed(info.si_status);
            ended = true;
        }
        // Runs backwards, so that erasing a finished stream shifts only entries already handled
        // and the indices still match polled. After an interrupted poll revents is 0 throughout,
        // and nothing is read.
        for (std::size_t i = sources.size(); i-- > 0;) {
            if (polled[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> chunk{};
            const ssize_t n = read(polled[i].fd, chunk.data(), chunk.size());
            if (n > 0) {
                sources[i].second->append(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A pseudo-terminal master reports EIO once the slave is gone.
                sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    // Read only now that the child has ended, so the contents are final. Filler that the channel
    // put in before the launch is cut off the front.
    if (out.collect != nullptr) {
        outcome.output = out.collect(out).substr(out.skip);
    }
    if (in.collect != nullptr) {
        outcome.input_left = in.collect(in);
    }
    return outcome;
}

} // namespace ahoj_test
