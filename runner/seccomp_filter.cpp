#include "seccomp_filter.hpp"

#include "fail.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <seccomp.h>
#include <set>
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

bool listed(const std::vector<std::string>& calls, const std::string& name)
{
    return std::find(calls.begin(), calls.end(), name) != calls.end();
}

// An injected call fails, on descriptor 1 or wherever it is made; made
// elsewhere, under an audit, it is allowed where the audit allows it.
void add_injection(scmp_filter_ctx filter, const Injection& inject,
                   const std::optional<std::vector<std::string>>& audit)
{
    for (const auto& name : inject.calls) {
        const auto error = inject.action == Injection::Action::Kill ? SCMP_ACT_KILL_PROCESS
                           : inject.action == Injection::Action::Trap
                               ? SCMP_ACT_TRAP
                               : SCMP_ACT_ERRNO(static_cast<uint16_t>(inject.error));
        // The audit already kills on a call that it does not allow, as this one.
        const bool killed_anyway = audit && inject.action == Injection::Action::Kill;
        if (!inject.on_standard_output_only) {
            if (!killed_anyway) {
                add_rule(filter, error, name);
            }
            continue;
        }
        if (!killed_anyway) {
            add_rule(filter, error, name, {scmp_arg_cmp{0, SCMP_CMP_EQ, 1, 0}});
        }
        if (audit && listed(*audit, name)) {
            add_rule(filter, SCMP_ACT_ALLOW, name, {scmp_arg_cmp{0, SCMP_CMP_NE, 1, 0}});
        }
    }
}

// What the child itself calls once the filter is loaded: setting its user and
// group on a privileged start, then exec; and arming the timer that the
// program is to inherit, or entering a user namespace, where it does.
const char* const runner_calls[] = {"setgroups", "setgid", "setuid", "execve"};

void add_audit(scmp_filter_ctx filter, const std::vector<std::string>& allowed,
               const Injection* inject, const Launch& launch)
{
    std::set<std::string> names(allowed.begin(), allowed.end());
    names.insert(std::begin(runner_calls), std::end(runner_calls));
    if (launch.alarm.count() != 0) {
        names.insert("setitimer");
    }
    if (launch.unmapped_owner) {
        names.insert("unshare");
    }
    for (const std::string& name : names) {
        if (inject == nullptr || !listed(inject->calls, name)) {
            add_rule(filter, SCMP_ACT_ALLOW, name);
        }
    }
}

} // namespace

std::vector<sock_filter> compile_filter(const Launch& launch)
{
    const bool injects = launch.inject && launch.inject->occurrence == 0;
    if (!injects && !launch.audit) {
        return {};
    }
    // Audited, every call but those allowed kills the process.
    scmp_filter_ctx filter = seccomp_init(launch.audit ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        fail("seccomp_init");
    }
    try {
        if (injects) {
            add_injection(filter, *launch.inject, launch.audit);
        }
        if (launch.audit) {
            add_audit(filter, *launch.audit, injects ? &*launch.inject : nullptr, launch);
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

} // namespace ahoj_test
