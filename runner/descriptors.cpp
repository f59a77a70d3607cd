/*
 * Owns descriptors and reads back what they hold. What is opened here goes into an Fd, which
 * throws on a negative number and otherwise closes the descriptor when it ends. Reading back goes
 * one of two ways: by offset, leaving the file position alone, or by draining from the current
 * position without waiting, which slurp uses too.
 */
#include "descriptors.hpp"

#include "fail.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace ahoj_test {

Fd::Fd(int fd, const char* call) : fd_(fd)
{
    if (fd_ < 0) {
        fail(call);
    }
    // With descriptor 0 closed, open returns 0. The child's dup2 onto 0, 1 and 2 in turn would
    // then overwrite such a source before it was copied.
    if (fd_ <= 2) {
        const int moved = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
        ::close(fd_);
        fd_ = moved;
        if (fd_ < 0) {
            fail("fcntl(F_DUPFD_CLOEXEC)");
        }
    }
}

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept
{
    // The old descriptor passes to `other` and is closed with it; self-assignment changes nothing.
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

Fd duplicate(int fd)
{
    return Fd(fcntl(fd, F_DUPFD_CLOEXEC, 3), "fcntl(F_DUPFD_CLOEXEC)");
}

std::pair<Fd, Fd> make_pipe()
{
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    return {Fd(ends[0], "pipe2"), Fd(ends[1], "pipe2")};
}

std::pair<Fd, Fd> make_terminal()
{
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

std::string read_from_start(int fd)
{
    std::string data;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    // 5000 bytes come as 4096 at offset 0 and 904 at 4096, then 0 at 5000 ends the loop.
    while ((n = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(data.size()))) > 0) {
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    if (n < 0) {
        fail("pread");
    }
    return data;
}

std::string read_available(int fd)
{
    // The flag belongs to the open file description, so duplicates of this descriptor become
    // non-blocking too.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        fail("fcntl(O_NONBLOCK)");
    }
    std::string data;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            data.append(chunk.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || errno == EAGAIN) {
            // Either end of file or, with a writer still there, nothing more for now.
            return data;
        } else if (errno != EINTR) {
            // A pseudo-terminal's master says EIO once no one holds the slave.
            if (errno == EIO && isatty(fd) != 0) {
                return data;
            }
            fail("read");
        }
    }
}

std::string slurp(const std::string& path)
{
    const Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC), "open(/proc/PID)");
    return read_available(file.get());
}

} // namespace ahoj_test
