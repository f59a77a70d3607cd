/*
 * Makes the copy of a program that starts with privileges, says whether this machine can make one
 * and whether the kernel marks its start secure, and words the same start for bash. The
 * constructor gives the copy its mode bits and, for a file capability, then runs setcap on it
 * through give_capability. setcap_path serves two callers: its empty result becomes a reason in
 * privilege_unavailable, while give_capability spawns the path that it returns.
 */
#include "privilege.hpp"

#include "argv.hpp"
#include "deadline.hpp"
#include "fail.hpp"
#include "shell_words.hpp"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ahoj_test {
namespace {

// Tries two fixed places in this order and takes the first that may be executed; empty where
// neither can.
std::string setcap_path()
{
    for (const char* candidate : {"/usr/sbin/setcap", "/sbin/setcap"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// setcap on PATH, waited for within the hang bound as runs are, saying how it
// failed.
void give_capability(const std::string& path)
{
    std::vector<std::string> words{setcap_path(), capability, path};
    auto argv = pointers(words);
    const std::string command = "setcap " + std::string(capability) + " " + path;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error number instead of setting errno, so fail(), which reads errno,
    // would not fit here.
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), command);
    }
    const auto deadline = Clock::now() + hang_bound;
    int status = 0;
    pid_t done = 0;
    // waitpid gives 0 while setcap still runs, its pid once it has ended, and -1 on an error. The
    // poll watches no descriptor and merely sleeps 10 ms between two looks.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && remaining_ms(deadline) > 0) {
        poll(nullptr, 0, 10);
    }
    // Still 0, so the deadline has passed: the blocking waitpid after the kill reaps the process
    // before the throw.
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error(command + " did not end within the hang bound of " +
                                 std::to_string(hang_bound.count()) + " s");
    }
    if (done != pid) {
        fail("waitpid(setcap)");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(
            command + (WIFEXITED(status)
                           ? " exited with " + std::to_string(WEXITSTATUS(status))
                           : " was killed by signal " + std::to_string(WTERMSIG(status))));
    }
}

} // namespace

// path_ is built from directory_, so directory_ must stay declared before it in the class.
PrivilegedCopy::PrivilegedCopy(const std::string& program, Privilege privilege)
    : directory_("ahoj-privileged"), path_(directory_.path() / "ahoj")
{
    // The directory goes with its member, also when this throws.
    std::filesystem::copy_file(program, path_);
    // Root's file, so root's group too.
    const mode_t mode = privilege == Privilege::SetUserIdRoot    ? 04755
                        : privilege == Privilege::SetGroupIdRoot ? 02755
                                                                 : 0755;
    if (chmod(path_.c_str(), mode) != 0) {
        fail("chmod");
    }
    if (privilege == Privilege::FileCapability) {
        give_capability(path_);
    }
}

// With unmapped_owner set, SetUserIdRoot gives false and FileCapability still true; None gives
// false either way.
bool marks_secure(Privilege privilege, bool unmapped_owner)
{
    return privilege == Privilege::FileCapability ||
           (privilege != Privilege::None && !unmapped_owner);
}

std::string privilege_unavailable(Privilege privilege)
{
    if (privilege == Privilege::None) {
        return {};
    }
    if (geteuid() != 0) {
        return "the suite does not run as root, so it cannot make a privileged copy for the "
               "user nobody to start";
    }
    struct statvfs file_system {};
    if (statvfs(std::filesystem::temp_directory_path().c_str(), &file_system) != 0) {
        fail("statvfs");
    }
    // On a nosuid mount exec ignores set-ID bits and file capabilities alike, so the copy would
    // start as a plain program.
    if ((file_system.f_flag & ST_NOSUID) != 0) {
        return "the temporary directory is on a file system mounted nosuid";
    }
    if (privilege == Privilege::FileCapability && setcap_path().empty()) {
        return "setcap is not installed (Debian's libcap2-bin)";
    }
    return {};
}

PrivilegedStart privileged_start(Privilege privilege, const std::string& path)
{
    // Empty words around the plain path let a caller join all three parts without asking for the
    // privilege.
    if (privilege == Privilege::None) {
        return {"", path, ""};
    }
    const bool setuid = privilege == Privilege::SetUserIdRoot;
    const bool setgid = privilege == Privilege::SetGroupIdRoot;
    const std::string program = setuid   ? "./ahoj-setuid"
                                : setgid ? "./ahoj-setgid"
                                         : "./ahoj-capable";
    const std::string mark = setuid   ? "chmod 4755 "
                             : setgid ? "chmod 2755 "
                                      : "setcap " + std::string(capability) + " ";
    // The order counts: the copy must exist before it is marked. The first part ends in "; " and
    // the last in a space, so that further words can follow directly.
    return {"cp " + quote(path) + " " + program + "; " + mark + program + "; chmod 755 .; ",
            program,
            "setpriv --reuid=" + std::to_string(nobody) + " --regid=" + std::to_string(nobody) +
                " --clear-groups "};
}

} // namespace ahoj_test
