// Start-up benchmark. Usage:
//   startup_benchmark [--rounds=N] [--seed=N] [--valgrind=PATH] [--directory=DIR]
//                     [--csv=FILE] [--quantiles=FILE] CANDIDATE...
// where CANDIDATE is LABEL|line|PROGRAM|ARGUMENT... or LABEL|nothing|PROGRAM...,
// saying what the candidate must print. The first four are, in this order, the
// physical floor, the hardened floor, the C library's start-up alone and the
// shipped build; the cost of the shipped build is split along them. Every
// program is copied into DIR under a name of the same length, so that each
// starts from a path as long as the others'. Each round runs every candidate
// once, in an order shuffled anew every round, so that neither drift in the
// machine's speed nor the after-effects of one candidate on the next favour
// any of them.
#include "process_runner.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Candidate {
    std::string label;
    bool prints_line = true;
    std::vector<std::string> argv;
    std::vector<double> microseconds; // one a round, in round order
    std::vector<long> minor_faults;
};

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "startup_benchmark: %s\n", message.c_str());
    std::exit(2);
}

double now_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

std::vector<char*> pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (const auto& s : strings) {
        result.push_back(const_cast<char*>(s.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

// Spawns argv with standard input and output on /dev/null, standard error on
// err_fd (or /dev/null) and an empty environment: C libraries walk the
// environment at start-up, so an inherited one would make the figures depend
// on whoever runs the benchmark. posix_spawn, not the runner's fork: measured
// here, fork and exec took 1.39 times as long for the physical floor, more
// than the differences that the benchmark is after.
pid_t spawn(const std::vector<std::string>& args, int err_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    auto argv = pointers(args);
    std::array<char*, 1> no_environment{nullptr};
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), no_environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        die("cannot run " + args[0] + ": " + std::strerror(failed));
    }
    return pid;
}

// wait4's rusage counts the child's own minor faults; its peak resident size is
// useless here, since a posix_spawn child starts out as a copy of the parent.
int wait_for(pid_t pid, rusage& usage)
{
    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            die("wait4: " + std::string(std::strerror(errno)));
        }
    }
    return status;
}

void time_one_run(Candidate& c)
{
    rusage usage{};
    const double start = now_us();
    const int status = wait_for(spawn(c.argv, -1), usage);
    const double elapsed = now_us() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(c.argv[0] + " did not exit with status 0");
    }
    c.microseconds.push_back(elapsed);
    c.minor_faults.push_back(usage.ru_minflt);
}

struct AtExit {
    long peak_kib = 0;
    long mappings = 0;
};

// Runs the candidate once as the tests would, checks what it printed, and reads
// its peak resident size and its mappings while it is stopped in exit.
AtExit check_and_measure_memory(const Candidate& c)
{
    using namespace ahoj_test;
    const Outcome outcome = run({.program = c.argv[0],
                                 .argv = c.argv,
                                 .environment = std::vector<std::string>{},
                                 .trace = true});
    const std::string expected = c.prints_line ? expected_line() : "";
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
            found.peak_kib = std::atol(line.c_str() + 6);
        }
    }
    const std::string& maps = outcome.at_exit->maps;
    found.mappings = std::count(maps.begin(), maps.end(), '\n');
    return found;
}

// callgrind's total of user-space instructions, which is the same on every run.
std::optional<long long> instructions(const std::string& valgrind, const Candidate& c)
{
    std::FILE* log = std::tmpfile();
    if (log == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> args{valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    args.insert(args.end(), c.argv.begin(), c.argv.end());
    rusage usage{};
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

// The q-quantile, by linear interpolation between the order statistics.
template <typename T>
double quantile(std::vector<T> values, double q)
{
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    const double weight = at - static_cast<double>(below);
    return static_cast<double>(values[below]) * (1 - weight) +
           static_cast<double>(values[above]) * weight;
}

struct Interval {
    double low, high;
};

// 95% bootstrap interval of median(candidate) / median(floor), resampling whole
// rounds so that each pair keeps the conditions it was measured under.
Interval ratio_interval(const std::vector<double>& times, const std::vector<double>& floor,
                        std::mt19937_64& random)
{
    constexpr int resamples = 1000;
    std::uniform_int_distribution<std::size_t> pick(0, times.size() - 1);
    std::vector<double> ratios, a(times.size()), b(times.size());
    for (int r = 0; r < resamples; ++r) {
        for (std::size_t i = 0; i < times.size(); ++i) {
            const std::size_t round = pick(random);
            a[i] = times[round];
            b[i] = floor[round];
        }
        ratios.push_back(quantile(a, 0.5) / quantile(b, 0.5));
    }
    return {quantile(ratios, 0.025), quantile(ratios, 0.975)};
}

std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown processor";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname host{};
    uname(&host);
    return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, Linux " +
           host.release;
}

std::string with_commas(long long n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...)
{
    std::array<char, 128> text{};
    va_list values;
    va_start(values, pattern);
    std::vsnprintf(text.data(), text.size(), pattern, values);
    va_end(values);
    return text.data();
}

void write_csv(const std::string& path, const std::vector<Candidate>& candidates)
{
    std::ofstream csv(path);
    csv << "candidate,round,microseconds,minor_faults\n";
    for (const auto& c : candidates) {
        for (std::size_t r = 0; r < c.microseconds.size(); ++r) {
            csv << '"' << c.label << "\"," << r << ',' << c.microseconds[r] << ','
                << c.minor_faults[r] << '\n';
        }
    }
}

// Each candidate's 1st to 99th percentile, a column per candidate, for
// bench/startup.gp to draw: small whatever the number of rounds.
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
            out << '\t' << format("%.2f", quantile(c.microseconds, percent / 100.0));
        }
        out << '\n';
    }
}

Candidate parse_candidate(const std::string& spec)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t bar; (bar = spec.find('|', from)) != std::string::npos; from = bar + 1) {
        fields.push_back(spec.substr(from, bar - from));
    }
    fields.push_back(spec.substr(from));
    if (fields.size() < 3 || (fields[1] != "line" && fields[1] != "nothing")) {
        die("not LABEL|line|PROGRAM... or LABEL|nothing|PROGRAM...: " + spec);
    }
    return {fields[0], fields[1] == "line", {fields.begin() + 2, fields.end()}, {}, {}};
}

// The candidate's program, copied to DIR/NN-program, so that every candidate
// runs from a path of the same length.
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

std::string ratio_text(const Candidate& c, const std::vector<double>& floor,
                       std::mt19937_64& random)
{
    const Interval in = ratio_interval(c.microseconds, floor, random);
    return format("%.3f (%.3f to %.3f)", quantile(c.microseconds, 0.5) / quantile(floor, 0.5),
                  in.low, in.high);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 2000;
    std::uint64_t seed = std::random_device{}();
    std::string valgrind, directory, csv, quantiles;
    std::vector<Candidate> candidates;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&arg](const char* name) {
            return arg.rfind(name, 0) == 0 ? std::optional(arg.substr(std::strlen(name)))
                                           : std::nullopt;
        };
        if (auto v = value("--rounds=")) {
            rounds = std::atoi(v->c_str());
        } else if (auto s = value("--seed=")) {
            seed = std::strtoull(s->c_str(), nullptr, 10);
        } else if (auto vg = value("--valgrind=")) {
            valgrind = *vg;
        } else if (auto d = value("--directory=")) {
            directory = *d;
        } else if (auto c = value("--csv=")) {
            csv = *c;
        } else if (auto q = value("--quantiles=")) {
            quantiles = *q;
        } else {
            candidates.push_back(parse_candidate(arg));
        }
    }
    if (candidates.size() < 4 || rounds < 1 || directory.empty()) {
        die("usage: startup_benchmark [--rounds=N] [--seed=N] [--valgrind=PATH] "
            "--directory=DIR [--csv=FILE] [--quantiles=FILE] PHYSICAL-FLOOR HARDENED-FLOOR "
            "C-LIBRARY-ALONE SHIPPED [CANDIDATE...]");
    }
    std::vector<std::string> sizes;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        sizes.push_back(
            with_commas(static_cast<long long>(std::filesystem::file_size(candidates[k].argv[0]))) +
            " bytes");
        copy_into(directory, k, candidates[k]);
    }

    // Both move by a few pages from run to run: the median of several.
    std::vector<std::string> peak, mappings;
    for (const auto& c : candidates) {
        std::vector<long> kib, count;
        for (int run = 0; run < 9; ++run) {
            const AtExit measured = check_and_measure_memory(c);
            kib.push_back(measured.peak_kib);
            count.push_back(measured.mappings);
        }
        peak.push_back(format("%.0f KiB", quantile(kib, 0.5)));
        mappings.push_back(format("%.0f", quantile(count, 0.5)));
    }

    std::mt19937_64 random(seed);
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    const int warm_up = std::min(rounds, 20);
    for (int round = 0; round < warm_up + rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t k : order) {
            time_one_run(candidates[k]);
        }
    }
    for (auto& c : candidates) {
        c.microseconds.erase(c.microseconds.begin(), c.microseconds.begin() + warm_up);
        c.minor_faults.erase(c.minor_faults.begin(), c.minor_faults.begin() + warm_up);
    }

    std::printf("Machine: %s\n", machine().c_str());
    std::printf("Runs: %d of each candidate after %d to warm up, in an order shuffled every "
                "round (seed %llu); each from a copy in %s, standard output on /dev/null, "
                "empty environment\n\n",
                rounds, warm_up, static_cast<unsigned long long>(seed), directory.c_str());
    std::printf("| candidate | median | p10 to p90 | × physical floor (95%% interval) | "
                "× hardened floor (95%% interval) | minor faults | mappings at exit | "
                "peak resident | stripped size | user-space instructions |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const auto& physical = candidates[0].microseconds;
    const auto& hardened = candidates[1].microseconds;
    int faults = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        std::string to_physical = "1", to_hardened = "—";
        if (k != 0) {
            const Interval in = ratio_interval(c.microseconds, physical, random);
            to_physical = ratio_text(c, physical, random);
            if (in.high < 1) {
                to_physical = "measurement fault: " + to_physical + " is below the floor";
                ++faults;
            }
            to_hardened = k == 1 ? "1" : ratio_text(c, hardened, random);
        }
        std::string counted = "(no valgrind)";
        if (!valgrind.empty()) {
            const auto total = instructions(valgrind, c);
            counted = total ? with_commas(*total) : "(not counted)";
        }
        std::printf(
            "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c.label.c_str(),
            format("%.1f µs", quantile(c.microseconds, 0.5)).c_str(),
            format("%.1f to %.1f µs", quantile(c.microseconds, 0.1), quantile(c.microseconds, 0.9))
                .c_str(),
            to_physical.c_str(), to_hardened.c_str(),
            format("%.0f", quantile(c.minor_faults, 0.5)).c_str(), mappings[k].c_str(),
            peak[k].c_str(), sizes[k].c_str(), counted.c_str());
    }
    const auto median = [&candidates](std::size_t k) {
        return quantile(candidates[k].microseconds, 0.5);
    };
    std::printf("\nThe shipped build's %.1f µs above the physical floor: %.1f µs for the "
                "protections (hardened floor), %.1f µs for the C library's start-up and exit "
                "(its empty main), %.1f µs for the program itself.\n",
                median(3) - median(0), median(1) - median(0), median(2) - median(1),
                median(3) - median(2));
    if (!csv.empty()) {
        write_csv(csv, candidates);
        std::printf("\nEvery run's time: %s\n", csv.c_str());
    }
    if (!quantiles.empty()) {
        write_quantiles(quantiles, candidates);
        std::printf("Percentiles: %s\n", quantiles.c_str());
    }
    if (faults != 0) {
        std::printf("\n%d candidate(s) measured faster than the physical floor: the figures are "
                    "not to be trusted\n",
                    faults);
    }
    return 0;
}
