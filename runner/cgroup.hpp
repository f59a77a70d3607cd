// A memory cgroup of the run's own, with a limit on the memory that its
// processes may take, whichever cgroup version the machine mounts.
#pragma once

#include "descriptors.hpp"

#include <string>

namespace ahoj_test {

// Why no memory cgroup can be made here, or empty when one can: it needs
// root, and the memory controller mounted (version 1) or enabled for the
// root's children (version 2).
std::string memory_cgroup_unavailable();

class MemoryCgroup {
  public:
    explicit MemoryCgroup(unsigned long limit);
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;
    ~MemoryCgroup(); // once every process of it has ended
    // Open for writing: "0" moves the process that writes it in.
    [[nodiscard]] int procs() const
    {
        return procs_.get();
    }

  private:
    std::string path_;
    Fd procs_;
};

// The same in bash: `prepare` makes the cgroup at $cg, `starter` moves the
// program in and runs it, `cleanup` removes the cgroup.
struct CgroupWords {
    std::string prepare;
    std::string starter;
    std::string cleanup;
};
CgroupWords memory_cgroup_words(unsigned long limit);

} // namespace ahoj_test
