// A candidate of the benchmark: a program, what it must print, and what its
// runs measured.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Candidate {
    std::string label;
    bool prints_line = true;
    std::vector<std::string> argv;
    std::vector<double> microseconds; // one a round, in round order
    std::vector<long> minor_faults;
};

} // namespace bench
