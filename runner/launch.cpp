/*
 * Turns the result of a run into the text that a failing case shows. The printer of an Outcome
 * rests on the other two functions: it streams the End through that type's own operator and hands
 * the traced writes to print_write one at a time.
 */
#include "launch.hpp"

#include "shell_words.hpp"

namespace ahoj_test {

std::ostream& operator<<(std::ostream& os, const End& end)
{
    switch (end.how) {
    case End::How::Exited:
        return os << "exited with " << end.value;
    case End::How::Killed:
        return os << "killed by SIG" << signal_name(end.value);
    case End::How::Stopped:
        return os << "stopped by SIG" << signal_name(end.value) << ", and was killed then";
    case End::How::Asleep:
        return os << "slept in " << end.call << ", and was killed then";
    case End::How::Spinning:
        return os << "spun without end, and was killed then";
    case End::How::TimedOut:
        return os << "was still running at the hang bound of " << end.value << " ms, killed";
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return os;
}

namespace {

void print_write(std::ostream& os, const Write& w)
{
    os << " " << w.call << "(" << w.fd << ", " << w.length << " bytes) = ";
    // Unset and negative differ: a negative result is a negated errno, so -32 is turned back to 32
    // for error_name, after a printed minus sign.
    if (!w.result) {
        os << "(never returned)";
    } else if (*w.result < 0) {
        os << "-" << error_name(-*w.result);
    } else {
        os << *w.result;
    }
    os << ";";
}

} // namespace

std::ostream& operator<<(std::ostream& os, const Outcome& outcome)
{
    os << "\n  it " << outcome.end << "\n  standard output: \"" << escaped(outcome.output, "\"\\")
       << "\"\n  standard error: \"" << escaped(outcome.error, "\"\\") << "\"";
    // Asks what was put there, not what is left: input read to its end still prints, as "".
    if (!outcome.input_put.empty()) {
        os << "\n  standard input left: \"" << escaped(outcome.input_left, "\"\\") << "\"";
    }
    if (!outcome.writes.empty()) {
        // A write that is called again without end is shown by its first few.
        constexpr std::size_t shown = 12;
        os << "\n  writes (" << outcome.writes.size() << "):";
        for (std::size_t i = 0; i < outcome.writes.size() && i < shown; ++i) {
            print_write(os, outcome.writes[i]);
        }
        // Of 15 writes, 12 are printed, then "and 3 more;"; of exactly 12, no remainder is
        // mentioned.
        if (outcome.writes.size() > shown) {
            os << " and " << outcome.writes.size() - shown << " more;";
        }
    }
    return os << "\n  rerun by hand: " << outcome.rerun.line << "\n";
}

} // namespace ahoj_test
