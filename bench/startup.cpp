// Start-up benchmark. Usage:
//   startup_benchmark [--rounds=N] [--valgrind=PATH] LABEL=EXECUTABLE...
// The first candidate is the floor that the others are compared with. Each
// round runs every candidate once, in an order that rotates from round to
// round, so that drift in the machine's speed hits all of them alike.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Candidate {
    std::string label;
    std::string path;
    std::vector<double> microseconds;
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

// Spawns argv with standard input and output on /dev/null, standard error on
// err_fd (or /dev/null) and an empty environment, and returns its wait status.
// C libraries walk the environment at start-up, so an inherited one would make
// the figures depend on whoever runs the benchmark.
int spawn_and_wait(const std::vector<std::string>& args, int err_fd)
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
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::array<char*, 1> no_environment{nullptr};
    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), no_environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        die("cannot run " + args[0] + ": " + std::strerror(failed));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            die("waitpid: " + std::string(std::strerror(errno)));
        }
    }
    return status;
}

double time_one_run(const std::string& path)
{
    const double start = now_us();
    const int status = spawn_and_wait({path}, -1);
    const double elapsed = now_us() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(path + " did not exit with status 0");
    }
    return elapsed;
}

// callgrind's total of user-space instructions, which is the same on every run.
std::optional<long long> instructions(const std::string& valgrind, const std::string& path)
{
    std::FILE* log = std::tmpfile();
    if (log == nullptr) {
        return std::nullopt;
    }
    spawn_and_wait({valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null", path},
                   fileno(log));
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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

} // namespace

int main(int argc, char** argv)
{
    int rounds = 2000;
    std::string valgrind;
    std::vector<Candidate> candidates;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::atoi(arg.c_str() + std::strlen("--rounds="));
        } else if (arg.rfind("--valgrind=", 0) == 0) {
            valgrind = arg.substr(std::strlen("--valgrind="));
        } else if (const auto eq = arg.rfind('='); eq != std::string::npos) {
            candidates.push_back({arg.substr(0, eq), arg.substr(eq + 1), {}});
        } else {
            die("not LABEL=EXECUTABLE: " + arg);
        }
    }
    if (candidates.empty() || rounds < 1) {
        die("usage: startup_benchmark [--rounds=N] [--valgrind=PATH] LABEL=EXECUTABLE...");
    }

    const int warm_up = std::min(rounds, 20);
    for (int round = 0; round < warm_up + rounds; ++round) {
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            Candidate& c = candidates[(k + static_cast<std::size_t>(round)) % candidates.size()];
            const double us = time_one_run(c.path);
            if (round >= warm_up) {
                c.microseconds.push_back(us);
            }
        }
    }

    std::printf("Machine: %s\n", machine().c_str());
    std::printf("Runs: %d of each candidate, interleaved; standard output on /dev/null, "
                "empty environment\n\n",
                rounds);
    std::printf("| candidate | median per run | ratio to floor | stripped size | "
                "user-space instructions |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    const double floor = median(candidates.front().microseconds);
    for (const auto& c : candidates) {
        const double m = median(c.microseconds);
        struct stat st {};
        stat(c.path.c_str(), &st);
        std::string counted = "(no valgrind)";
        if (!valgrind.empty()) {
            const auto total = instructions(valgrind, c.path);
            counted = total ? with_commas(*total) : "(not counted)";
        }
        std::printf("| %s | %.1f µs | %.2f | %s bytes | %s |\n", c.label.c_str(), m, m / floor,
                    with_commas(static_cast<long long>(st.st_size)).c_str(), counted.c_str());
    }
    return 0;
}
