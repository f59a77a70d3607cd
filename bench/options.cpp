/*
 * Turns the command line into an Options value. An argument that begins with one of the known
 * prefixes sets its field, a later one replacing an earlier one; whatever else appears is parsed
 * as a candidate and appended. The candidates thus keep their command-line order, on which the
 * report relies to find its floors. Malformed input ends the process through die, so the caller
 * gets only a value that passed the checks.
 */
#include "options.hpp"

#include "printing.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

namespace bench {
namespace {

Candidate parse_candidate(const std::string& spec)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    // The tail after the last bar is pushed below, so empty fields survive: "A|line|prog|" gives
    // four, the last an empty argument.
    for (std::size_t bar = 0; (bar = spec.find('|', from)) != std::string::npos; from = bar + 1) {
        fields.push_back(spec.substr(from, bar - from));
    }
    fields.push_back(spec.substr(from));
    // At least three fields, so that argv has the element 0 that other code reads.
    if (fields.size() < 3 || (fields[1] != "line" && fields[1] != "nothing")) {
        die("not LABEL|line|PROGRAM... or LABEL|nothing|PROGRAM...: " + spec);
    }
    return {fields[0], fields[1] == "line", {fields.begin() + 2, fields.end()}, {}, {}};
}

} // namespace

Options parse_options(int argc, char** argv)
{
    Options o;
    // Drawn before the loop, so that --seed can replace it.
    o.seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&arg](const char* name) {
            return arg.rfind(name, 0) == 0 ? std::optional(arg.substr(std::strlen(name)))
                                           : std::nullopt;
        };
        if (auto v = value("--rounds=")) {
            o.rounds = std::atoi(v->c_str());
        } else if (auto s = value("--seed=")) {
            o.seed = std::strtoull(s->c_str(), nullptr, 10);
        } else if (auto vg = value("--valgrind=")) {
            o.valgrind = *vg;
        } else if (auto d = value("--directory=")) {
            o.directory = *d;
        } else if (auto c = value("--csv=")) {
            o.csv = *c;
        } else if (auto q = value("--quantiles=")) {
            o.quantiles = *q;
        } else {
            o.candidates.push_back(parse_candidate(arg));
        }
    }
    // print_table indexes candidates 0 to 3 unchecked. atoi gives 0 for text that is no number,
    // which is refused here too.
    if (o.candidates.size() < 4 || o.rounds < 1 || o.directory.empty()) {
        die("usage: startup_benchmark [--rounds=N] [--seed=N] [--valgrind=PATH] "
            "--directory=DIR [--csv=FILE] [--quantiles=FILE] PHYSICAL-FLOOR HARDENED-FLOOR "
            "C-LIBRARY-ALONE SHIPPED [CANDIDATE...]");
    }
    return o;
}

} // namespace bench
