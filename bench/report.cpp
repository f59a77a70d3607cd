/*
 * Turns the collected runs into a Markdown table and a split of the shipped build's cost on
 * standard output, and into two files for other tools. The table goes by position: candidates 0
 * and 1 are the floors, and 2 and 3 join them in the split. The vectors of times must be filled
 * and, for the table, equally long, since the ratios pair round with round. Each interval advances
 * the shared random generator, so for a given seed the figures depend on the order of the calls.
 */
#include "report.hpp"

#include "printing.hpp"
#include "statistics.hpp"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace bench {
namespace {

std::string ratio_text(const Ratio& r)
{
    return format("%.3f (%.3f to %.3f)", r.median, r.low, r.high);
}

// A file that could not be written ends the benchmark, naming it, rather
// than be reported as written.
void written(std::ofstream& out, const std::string& path)
{
    // Closing flushes what is still buffered, so that a full disk shows in the stream's state
    // before the test.
    out.close();
    if (!out) {
        die("cannot write " + path);
    }
}

} // namespace

int print_table(const std::vector<Candidate>& candidates, const std::vector<Measured>& measured,
                std::mt19937_64& random)
{
    std::printf("| candidate | median | p10 to p90 | × physical floor (95%% interval) | "
                "× hardened floor (95%% interval) | minor faults | mappings at exit | "
                "peak resident | stripped size | user-space instructions |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    // Needs at least four candidates, and in `measured` an entry for each at the same index.
    const auto& physical = candidates[0].microseconds;
    const auto& hardened = candidates[1].microseconds;
    int faults = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        std::string to_physical = "1";
        std::string to_hardened = "—";
        // Row 0 is the unit of the first ratio and keeps its "1" and dash; row 1 is the unit of
        // the second.
        if (k != 0) {
            // One interval, both printed and held against the floor.
            const Ratio ratio = ratio_to(c.microseconds, physical, random);
            to_physical = ratio_text(ratio);
            // The whole interval must lie under 1: 0.980 to 0.995 is a fault, 0.980 to 1.010 is
            // not, as chance could explain it.
            if (ratio.high < 1) {
                to_physical.insert(0, "measurement fault: ").append(" is below the floor");
                ++faults;
            }
            to_hardened = k == 1 ? "1" : ratio_text(ratio_to(c.microseconds, hardened, random));
        }
        std::printf(
            "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c.label.c_str(),
            format("%.1f µs", quantile(c.microseconds, 0.5)).c_str(),
            format("%.1f to %.1f µs", quantile(c.microseconds, 0.1), quantile(c.microseconds, 0.9))
                .c_str(),
            to_physical.c_str(), to_hardened.c_str(),
            format("%.0f", quantile(c.minor_faults, 0.5)).c_str(), measured[k].mappings.c_str(),
            measured[k].peak.c_str(), measured[k].size.c_str(), measured[k].instructions.c_str());
    }
    const auto median = [&candidates](std::size_t k) {
        return quantile(candidates[k].microseconds, 0.5);
    };
    // The three parts add up to the whole, as each starts where the one before ends: medians of
    // 100, 130, 180 and 200 µs split 100 into 30, 50 and 20. Rounding for print can move a sum by
    // a tenth or so.
    std::printf("\nThe shipped build's %.1f µs above the physical floor: %.1f µs for the "
                "protections (hardened floor), %.1f µs for the C library's start-up and exit "
                "(its empty main), %.1f µs for the program itself.\n",
                median(3) - median(0), median(1) - median(0), median(2) - median(1),
                median(3) - median(2));
    return faults;
}

void write_csv(const std::string& path, const std::vector<Candidate>& candidates)
{
    std::ofstream csv(path);
    csv << "candidate,round,microseconds,minor_faults\n";
    for (const auto& c : candidates) {
        for (std::size_t r = 0; r < c.microseconds.size(); ++r) {
            // The quotes keep a label with a comma in one field.
            csv << '"' << c.label << "\"," << r << ',' << c.microseconds[r] << ','
                << c.minor_faults[r] << '\n';
        }
    }
    written(csv, path);
}

void write_quantiles(const std::string& path, const std::vector<Candidate>& candidates)
{
    std::ofstream out(path);
    out << "percent";
    for (const auto& c : candidates) {
        std::string label; // gnuplot reads a backslash in a column header as an escape
        for (const char ch : c.label) {
            label += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        }
        out << '\t' << label;
    }
    out << '\n';
    for (int percent = 1; percent <= 99; ++percent) {
        out << percent;
        for (const auto& c : candidates) {
            // The division must be in floating point: with integers each percent would give 0, and
            // so the minimum.
            out << '\t' << format("%.2f", quantile(c.microseconds, percent / 100.0));
        }
        out << '\n';
    }
    written(out, path);
}

std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown processor";
    while (std::getline(cpuinfo, line)) {
        // Where no line has this name, the "unknown processor" above stays.
        if (line.rfind("model name", 0) == 0) {
            // The value starts two characters after the colon, past the blank.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname host{};
    uname(&host);
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, Linux " +
           host.release;
}

} // namespace bench
