// Start-up benchmark. Usage:
//   startup_benchmark [--rounds=N] [--seed=N] [--valgrind=PATH] [--gnuplot=PATH]
//                     [--csv=FILE] [--svg=FILE] CANDIDATE...
// where CANDIDATE is LABEL|line|PROGRAM|ARGUMENT... or LABEL|nothing|PROGRAM...,
// saying what the candidate must print. The first candidate is the floor that
// the others are compared with. Each round runs every candidate once, in an
// order shuffled anew every round, so that neither drift in the machine's speed
// nor the after-effects of one candidate on the next favour any of them.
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
// on whoever runs the benchmark.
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

// Runs the candidate once as the tests would, checks what it printed, and reads
// its peak resident size in KiB while it is stopped in exit.
std::optional<long> check_and_measure_memory(const Candidate& c)
{
    using namespace ahoj_test;
    const Outcome outcome = run({.program = c.argv[0],
                                 .argv = c.argv,
                                 .environment = std::vector<std::string>{},
                                 .trace = true});
    const std::string expected = c.prints_line ? expected_line() : "";
    if (outcome.end != End::exited(0) || outcome.output != expected || !outcome.error.empty()) {
        std::ostringstream seen;
        seen << outcome;
        die(c.label + " does not print what it should:" + seen.str());
    }
    std::istringstream status(outcome.at_exit ? outcome.at_exit->status : "");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return std::nullopt;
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

// Each candidate's distribution as a cumulative curve on a logarithmic time
// axis: the further right a curve, the slower; the steeper, the steadier.
void draw(const std::string& gnuplot, const std::string& svg,
          const std::vector<Candidate>& candidates)
{
    const std::string data = svg + ".dat", script = svg + ".gp";
    std::ofstream out(data);
    for (const auto& c : candidates) {
        std::vector<double> sorted = c.microseconds;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            out << sorted[i] << ' '
                << 100.0 * static_cast<double>(i + 1) / static_cast<double>(sorted.size()) << '\n';
        }
        out << "\n\n";
    }
    out.close();
    // The slowest 1% of runs would stretch the axis over nothing but tails.
    double low = candidates.front().microseconds.front(), high = 0;
    for (const auto& c : candidates) {
        low = std::min(low, *std::min_element(c.microseconds.begin(), c.microseconds.end()));
        high = std::max(high, quantile(c.microseconds, 0.99));
    }
    // gnuplot's single-quoted strings take no escapes: a quote is doubled.
    const auto quoted = [](const std::string& text) {
        std::string result = "'";
        for (const char ch : text) {
            result += ch == '\'' ? std::string("''") : std::string(1, ch);
        }
        return result + "'";
    };
    static const char* const colours[] = {"#000000", "#d62728", "#ff7f0e", "#bcbd22",
                                          "#1f77b4", "#17becf", "#9467bd", "#8c564b",
                                          "#e377c2", "#7f7f7f", "#2ca02c"};
    std::ofstream gp(script);
    gp << "set terminal svg size 960,540 font 'sans,13' background '#ffffff' noenhanced\n"
       << "set output " << quoted(svg) << "\n"
       << "set logscale x\nset xtics 2\nset grid xtics ytics\n"
       << "set xrange [" << low * 0.9 << ":" << high * 1.2 << "]\n"
       << "set xlabel 'time from spawn to exit (µs, logarithmic)'\n"
       << "set ylabel 'runs at most that long (%)'\nset yrange [0:100]\n"
       << "set key outside right center\nplot ";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        gp << (i == 0 ? "" : ", ") << quoted(data) << " index " << i
           << " using 1:2 with lines linewidth 2 linecolor rgb '" << colours[i % std::size(colours)]
           << "' dashtype " << 1 + i / std::size(colours) << " title "
           << quoted(candidates[i].label);
    }
    gp << "\n";
    gp.close();
    rusage usage{};
    const int status = wait_for(spawn({gnuplot, script}, 2), usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die("gnuplot failed on " + script);
    }
    std::remove(data.c_str());
    std::remove(script.c_str());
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

} // namespace

int main(int argc, char** argv)
{
    int rounds = 2000;
    std::uint64_t seed = std::random_device{}();
    std::string valgrind, gnuplot, csv, svg;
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
        } else if (auto g = value("--gnuplot=")) {
            gnuplot = *g;
        } else if (auto c = value("--csv=")) {
            csv = *c;
        } else if (auto f = value("--svg=")) {
            svg = *f;
        } else {
            candidates.push_back(parse_candidate(arg));
        }
    }
    if (candidates.size() < 2 || rounds < 1) {
        die("usage: startup_benchmark [--rounds=N] [--seed=N] [--valgrind=PATH] "
            "[--gnuplot=PATH] [--csv=FILE] [--svg=FILE] FLOOR CANDIDATE...");
    }

    // The peak moves by a few pages from run to run: the median of several.
    std::vector<std::string> peak(candidates.size(), "(not measured)");
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        std::vector<long> kib;
        for (int run = 0; run < 9; ++run) {
            if (const auto measured = check_and_measure_memory(candidates[k])) {
                kib.push_back(*measured);
            }
        }
        if (!kib.empty()) {
            peak[k] = format("%.0f KiB", quantile(kib, 0.5));
        }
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
                "round (seed %llu); standard output on /dev/null, empty environment\n\n",
                rounds, warm_up, static_cast<unsigned long long>(seed));
    std::printf("| candidate | median | p10 to p90 | ratio to floor (95%% interval) | "
                "minor faults | peak resident | stripped size | user-space instructions |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    const auto& floor = candidates.front().microseconds;
    const double floor_median = quantile(floor, 0.5);
    int faults = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        const double median = quantile(c.microseconds, 0.5);
        std::string ratio = "1 (the floor)";
        if (k != 0) {
            const Interval in = ratio_interval(c.microseconds, floor, random);
            ratio = format("%.2f (%.2f to %.2f)", median / floor_median, in.low, in.high);
            if (in.high < 1) {
                ratio = "measurement fault: " + ratio + " is below the floor";
                ++faults;
            }
        }
        struct stat st {};
        stat(c.argv[0].c_str(), &st);
        std::string counted = "(no valgrind)";
        if (!valgrind.empty()) {
            const auto total = instructions(valgrind, c);
            counted = total ? with_commas(*total) : "(not counted)";
        }
        std::printf(
            "| %s | %s | %s | %s | %s | %s | %s bytes | %s |\n", c.label.c_str(),
            format("%.1f µs", median).c_str(),
            format("%.1f to %.1f µs", quantile(c.microseconds, 0.1), quantile(c.microseconds, 0.9))
                .c_str(),
            ratio.c_str(), format("%.0f", quantile(c.minor_faults, 0.5)).c_str(), peak[k].c_str(),
            with_commas(static_cast<long long>(st.st_size)).c_str(), counted.c_str());
    }
    if (!csv.empty()) {
        write_csv(csv, candidates);
        std::printf("\nEvery run's time: %s\n", csv.c_str());
    }
    if (!svg.empty() && !gnuplot.empty()) {
        draw(gnuplot, svg, candidates);
        std::printf("Chart: %s\n", svg.c_str());
    }
    if (faults != 0) {
        std::printf("\n%d candidate(s) measured faster than the floor: the figures are not "
                    "to be trusted\n",
                    faults);
    }
    return 0;
}
