/*
 * Builds one Channel per call: the kernel object is opened, the child's end goes into `child`, an
 * end kept for reading or for closing later goes into `ours`, and the bash words or the reason why
 * there are none are filled in beside them. Many set-ups are layered, so that a change in
 * terminal(), socket_pair() or closed_null() reaches each one built on it. What the child wrote is
 * drained as it runs or fetched afterwards through `collect`, and an empty `child` means that the
 * descriptor is closed. System calls that fail go to fail() with the name of the call.
 */
#include "channels.hpp"

#include "child.hpp"
#include "fail.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

namespace ahoj_test {

namespace {

std::string file_from_start(Channel& channel)
{
    return read_from_start(channel.ours.get());
}

// For pipes and FIFOs, which cannot be rewound. A FIFO that we hold open for writing ourselves
// never reports its end, so reading until the end would not finish.
std::string what_is_available(Channel& channel)
{
    return read_available(channel.ours.get());
}

Channel regular_file_behind(bool child_may_write)
{
    Channel c;
    c.ours = Fd(memfd_create("ahoj-output", MFD_CLOEXEC), "memfd_create");
    // The read-only case opens the memfd anew through /proc/self/fd, because a duplicate would
    // keep its read-write access and the child's write would succeed.
    c.child = child_may_write ? duplicate(c.ours.get())
                              : Fd(open(("/proc/self/fd/" + std::to_string(c.ours.get())).c_str(),
                                        O_RDONLY | O_CLOEXEC),
                                   "open(/proc/self/fd, O_RDONLY)");
    c.collect = file_from_start;
    return c;
}

// O_NONBLOCK belongs to the open file, so every descriptor of it has it.
void set_nonblocking(int fd)
{
    // The current flags are fetched and kept, since F_SETFL replaces the whole set.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        fail("fcntl(O_NONBLOCK)");
    }
}

// Leaves `ours` and `collect` unset: nothing is read back from a device.
Channel device(const char* path, int flags, std::string shell)
{
    Channel c;
    c.child = Fd(open(path, flags | O_CLOEXEC), "open(device)");
    c.shell = std::move(shell);
    return c;
}

} // namespace

namespace output {

Channel regular_file()
{
    Channel c = regular_file_behind(true);
    c.shell = ">out.txt";
    c.shell_file = "out.txt";
    return c;
}

Channel pipe()
{
    Channel c;
    std::tie(c.ours, c.child) = make_pipe();
    // A pipe holds a limited amount, so a child that writes more would wait for ever if we read
    // only after its end.
    c.read_while_running = true;
    c.shell = "| od -An -tx1";
    c.shell_hex = true;
    return c;
}

Channel terminal()
{
    Channel c;
    std::tie(c.ours, c.child) = make_terminal();
    c.read_while_running = true;
    c.terminal = true;
    return c;
}

Channel stopped_terminal()
{
    Channel c = terminal();
    // Stopping the output on the child's end makes a blocking write there wait until the output is
    // started again or the terminal hangs up.
    if (tcflow(c.child.get(), TCOOFF) != 0) {
        fail("tcflow(TCOOFF)");
    }
    // Cleared because script(1) would give the rerun line a terminal whose output runs; `no_shell`
    // gives the reason instead.
    c.terminal = false;
    c.no_shell = "No shell stops a terminal's output for the program that it starts";
    return c;
}

Channel stopped_nonblocking_terminal()
{
    Channel c = stopped_terminal();
    // With the output stopped, a non-blocking write fails with EAGAIN where a blocking one would
    // wait.
    set_nonblocking(c.child.get());
    return c;
}

Channel stopped_terminal_hung_up()
{
    Channel c = stopped_terminal();
    // Our end is to be closed while the child waits in its write, so it is not drained as for the
    // other stopped terminals.
    c.read_while_running = false;
    c.hang_up_in_write = true;
    return c;
}

Channel stopped_session_terminal_hung_up()
{
    Channel c = stopped_terminal_hung_up();
    c.job = Channel::Job::Leader;
    return c;
}

Channel dev_full()
{
    return device("/dev/full", O_WRONLY, ">/dev/full");
}

Channel dev_null()
{
    return device("/dev/null", O_WRONLY, ">/dev/null");
}

namespace {

Channel socket_pair(int type)
{
    Channel c;
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        fail("socketpair");
    }
    c.ours = Fd(ends[0], "socketpair");
    c.child = Fd(ends[1], "socketpair");
    c.read_while_running = true;
    c.no_shell = "No shell connects standard output to a socket without a program of its own";
    return c;
}

// Shuts the child's own end, while ours stays open: its writes fail although the peer is still
// there.
void shut_for_writing(Channel& c)
{
    if (shutdown(c.child.get(), SHUT_WR) != 0) {
        fail("shutdown(SHUT_WR)");
    }
}

void peer_gone(Channel& c)
{
    // Assigning an empty Fd closes the end that we held.
    c.ours = Fd();
}

// One end of a connected pair of Unix sockets of `type`, with `spoil` done to
// the pair before the program starts.
Channel socket_spoiled(int type, void (*spoil)(Channel&))
{
    Channel c = socket_pair(type);
    // Once spoiled, the pair brings us nothing to drain, and `ours` may already be closed.
    c.read_while_running = false;
    spoil(c);
    return c;
}

Channel terminal_of_job(Channel::Job job)
{
    Channel c = terminal();
    termios mode{};
    if (tcgetattr(c.child.get(), &mode) != 0) {
        fail("tcgetattr");
    }
    // Without TOSTOP a background group may write freely. With it, the kernel sends SIGTTOU to the
    // group, or fails the write with EIO when the group is orphaned. The mode is read first so
    // that the other settings of make_terminal() stay.
    mode.c_lflag |= TOSTOP;
    if (tcsetattr(c.child.get(), TCSANOW, &mode) != 0) {
        fail("tcsetattr(TOSTOP)");
    }
    c.job = job;
    c.terminal = false;
    c.no_shell = "No shell reports the status of a job that a signal has stopped";
    return c;
}

} // namespace

Channel socket()
{
    return socket_pair(SOCK_STREAM);
}

Channel background_terminal()
{
    return terminal_of_job(Channel::Job::Background);
}

Channel orphaned_background_terminal()
{
    return terminal_of_job(Channel::Job::Orphaned);
}

namespace {

// A stream socket of `family` that never connected.
Channel unconnected(int family)
{
    Channel c;
    c.child = Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    c.no_shell = "No shell makes standard output a socket without a program of its own";
    return c;
}

// A TCP connection on the loopback, ours the accepted end.
Channel tcp_connection()
{
    // Needed only until accept4: it closes on return, and the accepted connection lives on without
    // it.
    const Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket(AF_INET)");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    // The port is left 0, so the kernel picks a free one, and getsockname writes it into `address`
    // for the connect below.
    if (bind(listener.get(), any, length) != 0 || listen(listener.get(), 1) != 0 ||
        getsockname(listener.get(), any, &length) != 0) {
        fail("bind, listen or getsockname on the loopback");
    }
    Channel c;
    c.child = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket(AF_INET)");
    // Connecting before accepting does not deadlock in this single thread: the kernel completes
    // the connection in the listener's queue.
    if (connect(c.child.get(), any, length) != 0) {
        fail("connect(loopback)");
    }
    c.ours = Fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC), "accept4");
    c.no_shell = "No shell connects standard output to a socket without a program of its own";
    return c;
}

// Standard output closed, and in place of the null device what `make` puts at
// null in the directory that the child binds over /dev; `shell` does the same
// in bash, in the current directory. `ours`, opened on what receives the line,
// shows what arrived.
Channel closed_null(void (*make)(const std::filesystem::path& null, Channel& c),
                    const std::string& shell)
{
    Channel c;
    c.shell = ">&-";
    // Must come before `make`, which creates its entries inside this directory.
    c.dev.emplace("ahoj-dev");
    make(c.dev->path() / "null", c);
    c.prepare = "mkdir -m 755 dev; " + shell + "; ";
    // As the child does it: / made private, or in a chroot /dev.
    c.dev_shell = "unshare --mount --propagation unchanged sh -c '{ mount --make-rprivate / || "
                  "mount --make-rprivate /dev; } 2>/dev/null && mount --bind dev /dev && "
                  "exec \"$@\"' sh ";
    return c;
}

void make_writable_file(const std::filesystem::path& path, Channel& c)
{
    c.ours = Fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666), "open(file)");
    // The umask cuts the mode given to open: under 022, 0666 becomes 0644. fchmod sets it in full,
    // so that a child under another user can write too.
    if (fchmod(c.ours.get(), 0666) != 0) {
        fail("fchmod");
    }
    c.collect = file_from_start;
}

void make_fifo(const std::filesystem::path& path)
{
    // chmod again undoes what the umask took from the mode.
    if (mkfifo(path.c_str(), 0666) != 0 || chmod(path.c_str(), 0666) != 0) {
        fail("mkfifo");
    }
}

} // namespace

std::string dev_replacement_unavailable()
{
    // Tried once, at the first call; later calls return the kept answer.
    static const std::string why = [] {
        if (geteuid() != 0) {
            return std::string("the suite does not run as root, so it cannot bind over /dev");
        }
        // The trial runs in a forked child, since entering a mount namespace here would move the
        // suite itself into it.
        const pid_t pid = fork();
        if (pid == 0) {
            // _exit, not exit, so that the child neither flushes the output buffers copied from
            // the parent nor runs its exit handlers.
            _exit(enter_private_mount_namespace() ? 0 : 1);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            fail("fork or waitpid, trying a mount namespace");
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0
                   ? std::string()
                   : std::string("this system gives no mount namespace in which / or /dev can "
                                 "be made private");
    }();
    return why;
}

Channel closed_null_a_file()
{
    return closed_null(make_writable_file, ": >dev/null; chmod 666 dev/null");
}

Channel closed_null_a_fifo()
{
    return closed_null(
        [](const std::filesystem::path& null, Channel& c) {
            make_fifo(null);
            // Held open for reading and writing, so that what is written stays
            // until we read it, and our open does not wait for a writer.
            c.ours = Fd(open(null.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC), "open(fifo)");
            c.collect = what_is_available;
        },
        "mkfifo -m 666 dev/null; exec 4<>dev/null");
}

Channel closed_null_a_lone_fifo()
{
    // `ours` stays empty, so the FIFO has no reader: a blocking open for writing waits, and a
    // non-blocking one fails with ENXIO.
    return closed_null([](const std::filesystem::path& null, Channel&) { make_fifo(null); },
                       "mkfifo -m 666 dev/null");
}

Channel closed_null_a_symlink()
{
    return closed_null(
        [](const std::filesystem::path& null, Channel& c) {
            make_writable_file(null.parent_path() / "target", c);
            // The target is relative, so the link still resolves beside itself once the directory
            // is bound over /dev.
            std::filesystem::create_symlink("target", null);
        },
        ": >dev/target; chmod 666 dev/target; ln -s target dev/null");
}

Channel closed_null_a_directory()
{
    return closed_null([](const std::filesystem::path& null,
                          Channel&) { std::filesystem::create_directory(null); },
                       "mkdir dev/null");
}

Channel closed_null_missing()
{
    // The lone colon is needed: an empty command between the two semicolons of `prepare` would be
    // a syntax error in bash.
    return closed_null([](const std::filesystem::path&, Channel&) {}, ":");
}

Channel socket_shut_for_writing()
{
    return socket_spoiled(SOCK_STREAM, shut_for_writing);
}

Channel socket_peer_gone()
{
    return socket_spoiled(SOCK_STREAM, peer_gone);
}

Channel seqpacket_shut_for_writing()
{
    return socket_spoiled(SOCK_SEQPACKET, shut_for_writing);
}

Channel seqpacket_peer_gone()
{
    return socket_spoiled(SOCK_SEQPACKET, peer_gone);
}

Channel tcp_peer_closed()
{
    Channel c = tcp_connection();
    // An orderly close ends only the peer's sending, so the child's first write may still be
    // accepted and be answered by a reset afterwards.
    c.ours = Fd();
    return c;
}

Channel tcp_peer_reset()
{
    Channel c = tcp_connection();
    // A linger of 0 makes close send a reset in place of the end of the stream,
    // and on the loopback it has arrived by the time close returns.
    const linger reset{1, 0};
    if (setsockopt(c.ours.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
        fail("setsockopt(SO_LINGER)");
    }
    c.ours = Fd();
    return c;
}

Channel tcp_unconnected()
{
    return unconnected(AF_INET);
}

Channel tcp_listening()
{
    // Starts from the unconnected socket and keeps its `no_shell`. Port 0 lets the kernel choose,
    // and the number is not read back, as nothing connects.
    Channel c = tcp_unconnected();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(c.child.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(c.child.get(), 1) != 0) {
        fail("bind or listen on the loopback");
    }
    return c;
}

Channel socket_unconnected()
{
    return unconnected(AF_UNIX);
}

Channel closed()
{
    Channel c;
    c.shell = ">&-";
    return c;
}

Channel path_only()
{
    Channel c;
    // An O_PATH descriptor is open and names the file, yet a write on it fails with EBADF.
    c.child = Fd(open("/dev/null", O_PATH | O_CLOEXEC), "open(/dev/null, O_PATH)");
    c.no_shell = "No shell opens a descriptor with O_PATH";
    return c;
}

Channel read_only_file()
{
    Channel c = regular_file_behind(false);
    // The redirection `1<` needs an existing file, so it is created first.
    c.prepare = "touch out.txt; ";
    c.shell = "1<out.txt";
    c.shell_file = "out.txt";
    return c;
}

Channel broken_pipe()
{
    Channel c;
    // The temporary pair dies at the end of this statement and closes its reader, leaving the
    // child a writer without one.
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
    const int writer = c.child.get();
    // Must precede the filling: on a blocking pipe the write that finds no room would wait for
    // ever, as nobody reads.
    set_nonblocking(writer);
    const std::array<char, 4096> page{};
    ssize_t n = 0;
    // With a capacity of 65536 bytes, sixteen pages go in, `skip` ends at 65536, and the
    // seventeenth write fails with EAGAIN. Writes of this size are atomic on a pipe, so no page
    // goes in by halves.
    while ((n = write(writer, page.data(), page.size())) > 0) {
        c.skip += static_cast<std::size_t>(n);
    }
    if (errno != EAGAIN) {
        fail("write(filling a pipe)");
    }
    c.collect = what_is_available;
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
    // Our end is kept open though never written to: closing it would hang the terminal up, and the
    // child's read would end instead of waiting.
    std::tie(c.ours, c.child) = make_terminal();
    c.terminal = true;
    return c;
}

Channel pipe_with_data()
{
    Channel c;
    c.put = "left unread\n";
    auto [reader, writer] = make_pipe();
    // The 12 bytes fit into the empty pipe, so this does not wait for a reader. The writer closes
    // on return, so the end of the data follows them.
    if (write(writer.get(), c.put.data(), c.put.size()) != static_cast<ssize_t>(c.put.size())) {
        fail("write(standard input)");
    }
    // Both descriptors read the same pipe, so bytes that the child consumes are missing from what
    // `collect` finds later. The duplicate is taken before `reader` is moved from.
    c.child = duplicate(reader.get());
    c.ours = std::move(reader);
    c.collect = what_is_available;
    c.shell = "< <(echo left unread)";
    return c;
}

} // namespace input

} // namespace ahoj_test
