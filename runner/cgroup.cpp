/*
 * Makes a memory cgroup for one run and removes it afterwards, in C++ or as text for bash. Both
 * ways start from the same look at /sys/fs/cgroup, so they agree on the directory and the limit
 * file. The constructor sets the limit and keeps cgroup.procs open for processes to join through.
 * Call memory_cgroup_unavailable first, since the constructor takes a hierarchy for granted.
 */
#include "cgroup.hpp"

#include "fail.hpp"

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace ahoj_test {
namespace {

// Both strings are empty when there is no usable controller; memory_cgroup_unavailable tests
// `root` for that.
struct Hierarchy {
    std::string root;       // where the run's cgroup is made
    std::string limit_file; // the file that holds its limit
};

// Version 2 where its root hands the memory controller to its children,
// otherwise version 1's memory hierarchy, or none.
Hierarchy hierarchy()
{
    const std::string unified = "/sys/fs/cgroup";
    if (access((unified + "/cgroup.subtree_control").c_str(), F_OK) == 0) {
        const std::string controllers = slurp(unified + "/cgroup.subtree_control");
        if (controllers.find("memory") != std::string::npos) {
            return {unified, "memory.max"};
        }
        // A version 2 root without memory for its children ends the search; version 1 is not tried
        // after it.
        return {};
    }
    if (access((unified + "/memory/memory.limit_in_bytes").c_str(), F_OK) == 0) {
        return {unified + "/memory", "memory.limit_in_bytes"};
    }
    return {};
}

void write_file(const std::string& path, const std::string& text)
{
    const Fd file(open(path.c_str(), O_WRONLY | O_CLOEXEC), "open(cgroup file)");
    if (write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        fail("write(cgroup file)");
    }
}

} // namespace

std::string memory_cgroup_unavailable()
{
    if (geteuid() != 0) {
        return "the suite does not run as root, so it cannot make a memory cgroup";
    }
    if (hierarchy().root.empty()) {
        return "this machine has no memory controller for a cgroup of the run's own (neither "
               "version 1's memory hierarchy nor version 2's with memory in the root's "
               "cgroup.subtree_control)";
    }
    return {};
}

MemoryCgroup::MemoryCgroup(unsigned long limit)
{
    const Hierarchy h = hierarchy();
    // Not const, because mkdtemp replaces the X's in place.
    std::string name = h.root + "/ahoj-run-XXXXXX";
    // A directory made there is a cgroup.
    if (mkdtemp(name.data()) == nullptr) {
        fail("mkdtemp(cgroup)");
    }
    path_ = name;
    try {
        write_file(path_ + "/" + h.limit_file, std::to_string(limit));
        procs_ =
            Fd(open((path_ + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC), "open(cgroup.procs)");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the directory is removed here.
        rmdir(path_.c_str());
        throw;
    }
}

MemoryCgroup::~MemoryCgroup()
{
    procs_.reset();
    // Fails while a process is left inside, and the result is not looked at, so the cgroup would
    // then stay.
    rmdir(path_.c_str());
}

CgroupWords memory_cgroup_words(unsigned long limit)
{
    const Hierarchy h = hierarchy();
    // In the starter, $0 is the cgroup and "$@" the program's command line. The shell moves itself
    // in and then becomes the program by exec, which thus runs under the limit from its start.
    return {"cg=" + h.root + "/ahoj-rerun-$$; mkdir $cg; echo " + std::to_string(limit) + " >$cg/" +
                h.limit_file + "; ",
            "sh -c 'echo 0 >\"$0\"/cgroup.procs && exec \"$@\"' $cg ", "; rmdir $cg"};
}

} // namespace ahoj_test
