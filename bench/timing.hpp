// Spawning and timing: every candidate run with posix_spawn, timed from the
// spawn to the reaping, in rounds shuffled anew each time.
#pragma once

#include "candidate.hpp"

#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace bench {

// argv with standard input and output on /dev/null, standard error on err_fd
// (or /dev/null) and an empty environment.
pid_t spawn(const std::vector<std::string>& args, int err_fd);
// The exit status; rusage counts the child's own minor faults.
int wait_for(pid_t pid, rusage& usage);

// Each round runs every candidate once, in an order shuffled anew every round,
// so that neither drift in the machine's speed nor the after-effects of one
// candidate on the next favour any of them; the first warm_up rounds are
// dropped.
void time_rounds(std::vector<Candidate>& candidates, int rounds, int warm_up,
                 std::mt19937_64& random);

} // namespace bench
