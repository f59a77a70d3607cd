// The benchmark's command line:
//   startup_benchmark [--rounds=N] [--seed=N] [--valgrind=PATH] --directory=DIR
//                     [--csv=FILE] [--quantiles=FILE] CANDIDATE...
// where CANDIDATE is LABEL|line|PROGRAM|ARGUMENT... or LABEL|nothing|PROGRAM...,
// saying what the candidate must print.
#pragma once

#include "candidate.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Options {
    int rounds = 2000;
    std::uint64_t seed = 0; // of the order of the runs: random unless --seed gives it
    std::string valgrind;
    std::string directory;
    std::string csv;
    std::string quantiles;
    std::vector<Candidate> candidates;
};

// Dies with the usage when the line is not one.
Options parse_options(int argc, char** argv);

} // namespace bench
