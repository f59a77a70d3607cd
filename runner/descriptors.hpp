// Descriptors: owned, made (pipes, a raw pseudo-terminal), and read back.
#pragma once

#include <string>
#include <utility>

namespace ahoj_test {

// Owns a descriptor; every one is close-on-exec and above 2, so that only what
// the runner sets up on purpose reaches the program.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd, const char* call = "open");
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    [[nodiscard]] int get() const
    {
        return fd_;
    }
    void reset();

  private:
    int fd_ = -1;
};

Fd duplicate(int fd);
std::pair<Fd, Fd> make_pipe(); // reader, writer
// Master and slave of a new pseudo-terminal in raw mode, so that what the
// program writes arrives unchanged (no line feed turned into CR LF).
std::pair<Fd, Fd> make_terminal();

// All that a file holds, from its start, whatever its offset.
std::string read_from_start(int fd);
// What can be read without waiting, the descriptor made non-blocking.
std::string read_available(int fd);
// A file by its path, such as one under /proc.
std::string slurp(const std::string& path);

} // namespace ahoj_test
