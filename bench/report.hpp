// The report: the table of figures, the split of the shipped build's cost, and
// the files for the chart and for anyone who wants every run.
#pragma once

#include "candidate.hpp"

#include <random>
#include <string>
#include <vector>

namespace bench {

// What the table shows of each candidate beside its times.
struct Measured {
    std::string size;
    std::string peak;
    std::string mappings;
    std::string instructions;
};

// Prints the table and the split; returns how many candidates measured below
// the physical floor, which is a measurement fault.
int print_table(const std::vector<Candidate>& candidates, const std::vector<Measured>& measured,
                std::mt19937_64& random);

void write_csv(const std::string& path, const std::vector<Candidate>& candidates);
// Each candidate's 1st to 99th percentile, a column per candidate, for
// bench/startup.gp to draw: small whatever the number of rounds.
void write_quantiles(const std::string& path, const std::vector<Candidate>& candidates);

std::string machine();

} // namespace bench
