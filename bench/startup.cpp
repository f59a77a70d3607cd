// Start-up benchmark (the options are in options.hpp). The first four
// candidates are, in this order, the physical floor, the hardened floor, the C
// library's start-up alone and the shipped build; the cost of the shipped
// build is split along them. Every program is copied into DIR under a name of
// the same length, so that each starts from a path as long as the others'.
#include "candidate.hpp"
#include "options.hpp"
#include "printing.hpp"
#include "probes.hpp"
#include "report.hpp"
#include "statistics.hpp"
#include "timing.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace bench {

namespace {

// The candidate's program, copied to DIR/NN-program.
void copy_into(const std::string& directory, std::size_t k, Candidate& c)
{
    namespace fs = std::filesystem;
    fs::create_directories(directory);
    const std::string copy = directory + "/" + format("%02zu", k) + "-program";
    fs::copy_file(c.argv[0], copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    c.argv[0] = copy;
}

// Everything but the times: size, memory at exit (the median of several, as
// both move by a few pages from run to run), instructions.
Measured measure(const Options& o, std::size_t k, Candidate& c)
{
    Measured m;
    m.size = with_commas(static_cast<long long>(std::filesystem::file_size(c.argv[0]))) + " bytes";
    copy_into(o.directory, k, c);
    std::vector<long> kib;
    std::vector<long> count;
    for (int run = 0; run < 9; ++run) {
        const AtExit measured = check_and_measure_memory(c);
        kib.push_back(measured.peak_kib);
        count.push_back(measured.mappings);
    }
    m.peak = format("%.0f KiB", quantile(kib, 0.5));
    m.mappings = format("%.0f", quantile(count, 0.5));
    m.instructions = "(no valgrind)";
    if (!o.valgrind.empty()) {
        const auto total = instructions(o.valgrind, c);
        m.instructions = total ? with_commas(*total) : "(not counted)";
    }
    return m;
}

} // namespace
} // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    Options o = parse_options(argc, argv);
    std::vector<Measured> measured;
    for (std::size_t k = 0; k < o.candidates.size(); ++k) {
        measured.push_back(measure(o, k, o.candidates[k]));
    }
    std::mt19937_64 random(o.seed);
    const int warm_up = std::min(o.rounds, 20);
    time_rounds(o.candidates, o.rounds, warm_up, random);

    std::printf("Machine: %s\n", machine().c_str());
    std::printf("Runs: %d of each candidate after %d to warm up, in an order shuffled every "
                "round (seed %llu); each from a copy in %s, standard output on /dev/null, "
                "empty environment\n\n",
                o.rounds, warm_up, static_cast<unsigned long long>(o.seed), o.directory.c_str());
    const int faults = print_table(o.candidates, measured, random);
    if (!o.csv.empty()) {
        write_csv(o.csv, o.candidates);
        std::printf("\nEvery run's time: %s\n", o.csv.c_str());
    }
    if (!o.quantiles.empty()) {
        write_quantiles(o.quantiles, o.candidates);
        std::printf("Percentiles: %s\n", o.quantiles.c_str());
    }
    if (faults != 0) {
        std::printf("\n%d candidate(s) measured faster than the physical floor: the figures are "
                    "not to be trusted\n",
                    faults);
    }
    return 0;
}
