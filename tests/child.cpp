/*
 * Runs the program under test once and reports what came out of it. run prepares the three
 * standard descriptors, keeps the parent's ends, forks, and lets become_program put them in place
 * and exec. The parent then drains the pipes or terminal, reaps the child, and only afterwards
 * reads what is left in files and undrained pipes. One deadline bounds both draining and reaping,
 * and a child still running by then is killed.
 */
#include "child.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace ahoj_test {
namespace {

constexpr auto time_limit = std::chrono::seconds(5);

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Owns a descriptor; every one is close-on-exec and above 2, so that only what
// the child sets up on purpose reaches the program.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd)
    {
        if (fd_ < 0) {
            fail("open");
        }
        // A low number is free when the test process itself was started with a standard stream
        // closed. Left there, the descriptor could be overwritten by an earlier dup2 in
        // become_program before its own turn came.
        if (fd_ <= 2) {
            const int moved = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
            ::close(fd_);
            fd_ = moved;
            if (fd_ < 0) {
                fail("fcntl");
            }
        }
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        // The old descriptor moves into other and is closed when that is destroyed, at once for a
        // temporary.
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        close();
    }
    int get() const
    {
        return fd_;
    }
    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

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

// A regular file that no other process can reach: its name is gone at once.
Fd make_file()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ahoj.XXXXXX";
    Fd file(mkostemp(path.data(), O_CLOEXEC));
    unlink(path.c_str());
    return file;
}

// Makes the pipe non-blocking (for the child too: the flag belongs to the open
// pipe, not to the descriptor) and fills it; returns how many bytes it took.
std::size_t fill(int writer)
{
    fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK);
    const std::array<char, 4096> page{};
    std::size_t filled = 0;
    ssize_t n = 0;
    // A write of 4096 bytes, PIPE_BUF on Linux, goes in whole or not at all. A pipe of 65536 bytes
    // thus takes 16 of them and has no room left for even a short line.
    while ((n = write(writer, page.data(), page.size())) > 0) {
        filled += static_cast<std::size_t>(n);
    }
    if (errno != EAGAIN) {
        fail("filling a pipe");
    }
    return filled;
}

// Uses pread from offset 0, because a duplicate given to the child shares its file offset, which
// the program's writes have moved. A read error ends the loop like end of file.
std::string read_all(int fd)
{
    std::string data;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(data.size()));
        if (n <= 0) {
            return data;
        }
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

std::string read_available(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    // Without this, the last read would block on an empty pipe for as long as a writer is open.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string data;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = read(fd, chunk.data(), chunk.size())) > 0) {
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return data;
}

// The pointers lead into the strings' own buffers, so the strings must neither change nor go away
// before execve. The closing null ends the list, as execve requires. Building it allocates memory,
// so it has to happen before the fork.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// After fork: only async-signal-safe calls until execve.
[[noreturn]] void become_program(const std::string& path, const std::array<int, 3>& fds,
                                 bool ignore_sigpipe, char** argv, char** envp)
{
    // A signal mask and an ignored SIGPIPE both survive execve, so whatever the test process had
    // set is replaced here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    // dup2 leaves the copy without close-on-exec, so it survives execve; a source of -1 starts the
    // program with that stream closed.
    for (int target = 0; target < 3; ++target) {
        const int source = fds[static_cast<std::size_t>(target)];
        if (source < 0) {
            close(target);
        } else if (dup2(source, target) != target) {
            _exit(126);
        }
    }
    close_range(3, ~0U, 0);
    execve(path.c_str(), argv, envp);
    _exit(127);
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never negative, which poll would take as no time limit at all.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads the given descriptors until each reports end of file or hang-up, or
// the deadline passes; returns false on the deadline.
bool drain(std::vector<std::pair<int, std::string*>> sources, Clock::time_point deadline)
{
    while (!sources.empty()) {
        std::vector<pollfd> polled;
        for (const auto& source : sources) {
            polled.push_back({source.first, POLLIN, 0});
        }
        const int ready = poll(polled.data(), polled.size(), remaining_ms(deadline));
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
        if (ready == 0) {
            return false;
        }
        // Backwards, because erasing source i shifts only those after it, which have been handled,
        // so the indices of polled and sources still agree for the rest. After EINTR all revents
        // are zero and the outer loop polls again.
        for (std::size_t i = polled.size(); i-- > 0;) {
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
    return true;
}

// Checks about every millisecond whether the child has ended. At the deadline it kills the child
// and waits without WNOHANG, so that no zombie stays behind; false tells the caller that this
// happened.
bool reap(pid_t pid, int& status, Clock::time_point deadline)
{
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            fail("waitpid");
        }
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

std::string executable()
{
    const char* path = std::getenv("AHOJ");
    if (path == nullptr || *path == '\0') {
        throw std::runtime_error("set AHOJ to the path of the executable under test");
    }
    return path;
}

Outcome run(const Launch& launch)
{
    Outcome outcome;
    const std::string path = executable();

    Fd stdin_child, stdin_keep;
    switch (launch.input) {
    case Input::DevNull:
        stdin_child = Fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        break;
    case Input::Closed:
        break;
    case Input::SilentTerminal:
        std::tie(stdin_keep, stdin_child) = make_terminal();
        break;
    case Input::PipeWithData: {
        auto [reader, writer] = make_pipe();
        // Short enough for the pipe's buffer, so the write returns with nobody reading. The kept
        // reader is the same end of the pipe as the child's, so what the program leaves can be
        // read afterwards.
        static const std::string pending = "left unread\n";
        if (write(writer.get(), pending.data(), pending.size()) !=
            static_cast<ssize_t>(pending.size())) {
            fail("write");
        }
        stdin_child = duplicate(reader.get());
        stdin_keep = std::move(reader);
        break;
    }
    }

    Fd stdout_child, stdout_reader, stdout_file, stdout_full_pipe;
    std::size_t filler = 0;
    switch (launch.output) {
    case Output::RegularFile:
        stdout_file = make_file();
        stdout_child = duplicate(stdout_file.get());
        break;
    case Output::Pipe:
        std::tie(stdout_reader, stdout_child) = make_pipe();
        break;
    case Output::Terminal:
        std::tie(stdout_reader, stdout_child) = make_terminal();
        break;
    case Output::DevFull:
        stdout_child = Fd(open("/dev/full", O_WRONLY | O_CLOEXEC));
        break;
    case Output::Closed:
        break;
    case Output::ReadOnlyFile:
        stdout_file = make_file();
        // Opening through /proc reaches the file although its name is gone, and gives a read-only
        // descriptor on which the program's writes fail with EBADF.
        stdout_child = Fd(open(("/proc/self/fd/" + std::to_string(stdout_file.get())).c_str(),
                               O_RDONLY | O_CLOEXEC));
        break;
    case Output::WidowedPipe:
        // The reading end is closed with the temporary pair, so a write meets a broken pipe.
        stdout_child = make_pipe().second;
        break;
    case Output::FullNonBlockingPipe:
        std::tie(stdout_full_pipe, stdout_child) = make_pipe();
        filler = fill(stdout_child.get());
        break;
    }

    auto [stderr_reader, stderr_child] = make_pipe();

    std::vector<std::string> argv_strings = launch.argv;
    std::vector<std::string> env_strings;
    // An environment that is given but empty starts the program with no variables at all.
    if (launch.environment) {
        env_strings = *launch.environment;
    } else {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            env_strings.emplace_back(*entry);
        }
    }
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    const std::array<int, 3> fds{stdin_child.get(), stdout_child.get(), stderr_child.get()};

    const auto deadline = Clock::now() + time_limit;
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        become_program(path, fds, launch.ignore_sigpipe, argv.data(), envp.data());
    }
    // While the parent held a writing end, the readers would report no end of file and drain would
    // run to the deadline.
    stdin_child.close();
    stdout_child.close();
    stderr_child.close();

    std::vector<std::pair<int, std::string*>> sources{{stderr_reader.get(), &outcome.error}};
    if (stdout_reader.get() >= 0) {
        sources.emplace_back(stdout_reader.get(), &outcome.output);
    }
    const bool drained = drain(sources, deadline);
    // reap stands first so that || cannot skip it: a child whose output timed out must still be
    // killed and collected.
    outcome.timed_out = !reap(pid, outcome.wait_status, deadline) || !drained;

    if (stdout_file.get() >= 0) {
        outcome.output = read_all(stdout_file.get());
    }
    if (stdout_full_pipe.get() >= 0) {
        // The filler went in first and comes out first: after 65536 bytes of it, the program's own
        // output starts at offset 65536.
        outcome.output = read_available(stdout_full_pipe.get()).substr(filler);
    }
    if (launch.input == Input::PipeWithData) {
        outcome.input_left = read_available(stdin_keep.get());
    }
    return outcome;
}

} // namespace ahoj_test
