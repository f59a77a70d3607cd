// Probes of a candidate outside the timed rounds: what it prints, its peak
// resident size and mappings at its exit stop, and its instruction count.
#pragma once

#include "candidate.hpp"

#include <optional>
#include <string>

namespace bench {

struct AtExit {
    long peak_kib = 0;
    long mappings = 0;
};

// Runs the candidate once as the tests would, checks what it printed, and reads
// its peak resident size and its mappings while it is stopped in exit.
AtExit check_and_measure_memory(const Candidate& c);

// callgrind's total of user-space instructions, which is the same on every run.
std::optional<long long> instructions(const std::string& valgrind, const Candidate& c);

} // namespace bench
