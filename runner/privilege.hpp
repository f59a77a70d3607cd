// A start with privileges, in one place: what it is, whether this machine can
// make one, the copy of the program that it starts, and the same start as the
// words of a rerun line.
#pragma once

#include "scratch.hpp"

#include <string>
#include <sys/types.h>

namespace ahoj_test {

// A copy of the program that is set-user-ID root, set-group-ID root, or that
// has a file capability, started by the unprivileged user and group 65534
// (nobody), so that the kernel marks the run secure (AT_SECURE).
enum class Privilege { None, SetUserIdRoot, SetGroupIdRoot, FileCapability };

constexpr uid_t nobody = 65534;
// A capability that the program never uses, so that only the marking counts.
constexpr const char* capability = "cap_net_bind_service=ep";

// Whether the kernel marks a start with this privilege secure, in a user
// namespace of its own where root has no user, or not: a set-user-ID or
// set-group-ID bit counts only where the copy's owner has a user; a file
// capability that the first namespace's root gave holds in every namespace
// below it.
bool marks_secure(Privilege privilege, bool unmapped_owner);

// Why a launch with this privilege cannot be made here, or empty when it can:
// it needs root, and a file system that honours set-user-ID bits and file
// capabilities.
std::string privilege_unavailable(Privilege privilege);

// A copy of the program that the user nobody may start with privileges, in a
// directory of its own that is gone once the run is over.
class PrivilegedCopy {
  public:
    PrivilegedCopy(const std::string& program, Privilege privilege);
    PrivilegedCopy(const PrivilegedCopy&) = delete;
    PrivilegedCopy& operator=(const PrivilegedCopy&) = delete;
    [[nodiscard]] const std::string& path() const
    {
        return path_;
    }

  private:
    Scratch directory_;
    std::string path_;
};

// The same in bash: the copy made in the current directory, which the user
// nobody may enter, and setpriv to start it as that user.
struct PrivilegedStart {
    std::string prepare;
    std::string program;
    std::string setpriv;
};
PrivilegedStart privileged_start(Privilege privilege, const std::string& path);

} // namespace ahoj_test
