#include "seccomp_filter.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <seccomp.h>
#include <stdexcept>
#include <sys/mman.h>

namespace ahoj_test {
namespace {

int call_number(const std::string& name)
{
    const int number = seccomp_syscall_resolve_name(name.c_str());
    if (number == __NR_SCMP_ERROR) {
        throw std::invalid_argument("no system call named " + name);
    }
    return number;
}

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

void add_injection(scmp_filter_ctx filter, const Injection& inject)
{
    for (const auto& name : inject.calls) {
        std::vector<scmp_arg_cmp> on_output;
        if (inject.on_standard_output_only) {
            on_output.push_back(scmp_arg_cmp{0, SCMP_CMP_EQ, 1, 0});
        }
        add_rule(filter, SCMP_ACT_ERRNO(static_cast<uint16_t>(inject.error)), name, on_output);
    }
}

// The calls that read a descriptor or name a path, but those allowed.
void add_audit(scmp_filter_ctx filter, const std::vector<std::string>& allowed)
{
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
    // fstat goes through these two with an empty path and AT_EMPTY_PATH.
    add_rule(filter, SCMP_ACT_KILL_PROCESS, "newfstatat",
             {scmp_arg_cmp{3, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0}});
    add_rule(filter, SCMP_ACT_KILL_PROCESS, "statx",
             {scmp_arg_cmp{2, SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0}});
}

} // namespace

std::vector<sock_filter> compile_filter(const Launch& launch)
{
    if (!launch.inject && !launch.audit) {
        return {};
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        fail("seccomp_init");
    }
    try {
        if (launch.inject) {
            add_injection(filter, *launch.inject);
        }
        if (launch.audit) {
            add_audit(filter, *launch.audit);
        }
    } catch (...) {
        seccomp_release(filter);
        throw;
    }
    const Fd image(memfd_create("seccomp-filter", MFD_CLOEXEC), "memfd_create");
    const int exported = seccomp_export_bpf(filter, image.get());
    seccomp_release(filter);
    if (exported != 0) {
        errno = -exported;
        fail("seccomp_export_bpf");
    }
    const std::string bytes = read_from_start(image.get());
    std::vector<sock_filter> program(bytes.size() / sizeof(sock_filter));
    std::memcpy(program.data(), bytes.data(), program.size() * sizeof(sock_filter));
    return program;
}

std::string call_name(long number)
{
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, static_cast<int>(number));
    std::string named = name != nullptr ? name : std::to_string(number);
    std::free(name);
    return named;
}

} // namespace ahoj_test
