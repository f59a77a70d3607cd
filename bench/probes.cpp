/*
 * Learns about a candidate what the clock does not show, from runs that are not timed. One probe
 * runs it traced by the test runner, insists on the right output and exit, and reads the status
 * and maps texts taken at its exit. The other runs it under valgrind and picks the total out of
 * the log. The first ends the benchmark when a check fails; the second returns an empty optional
 * when the log cannot be made or holds no total.
 */
#include "probes.hpp"

#include "printing.hpp"
#include "process_runner.hpp"
#include "timing.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace bench {

AtExit check_and_measure_memory(const Candidate& c)
{
    using namespace ahoj_test;
    const Outcome outcome = run({.program = c.argv[0],
                                 .argv = c.argv,
                                 .environment = std::vector<std::string>{},
                                 .trace = true});
    const std::string expected = c.prints_line ? expected_line() : "";
    // The test of at_exit also guards the dereferences below.
    if (outcome.end != End::exited(0) || outcome.output != expected || !outcome.error.empty() ||
        !outcome.at_exit) {
        std::ostringstream seen;
        seen << outcome;
        die(c.label + " does not print what it should:" + seen.str());
    }
    AtExit found;
    std::istringstream status(outcome.at_exit->status);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the 6 characters of "VmHWM:"; atol passes over the blanks and stops at the
            // unit.
            found.peak_kib = std::atol(line.c_str() + 6);
        }
    }
    const std::string& maps = outcome.at_exit->maps;
    // Each mapping is one line of maps, so the newlines count them.
    found.mappings = std::count(maps.begin(), maps.end(), '\n');
    return found;
}

std::optional<long long> instructions(const std::string& valgrind, const Candidate& c)
{
    std::FILE* log = std::tmpfile();
    if (log == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> args{valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    args.insert(args.end(), c.argv.begin(), c.argv.end());
    rusage usage{};
    // The child writes through the same open file, offset included, so it must have ended and the
    // log be rewound before the reading starts.
    wait_for(spawn(args, fileno(log)), usage);
    std::rewind(log);
    std::optional<long long> total;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), log) != nullptr) {
        const char* found = std::strstr(line.data(), "Collected : ");
        if (found != nullptr) {
            total = std::atoll(found + std::strlen("Collected : "));
        }
    }
    std::fclose(log);
    return total;
}

} // namespace bench
