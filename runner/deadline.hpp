// How long a run may hang, and how long a held row waits: the one place both
// are said (docs/development.md).
#pragma once

#include <chrono>

namespace ahoj_test {

using Clock = std::chrono::steady_clock;

// Every wait of a run ends here at the latest: a bound on a hang, never a
// measure of speed. A row is decided by the event that it waits for (an exit,
// a stop, a process asleep in a call), each observed through the kernel; a
// run that reaches this bound has failed, whatever the row expects. It is
// long enough for a busy machine of two cores, and short of CTest's own 120 s.
constexpr std::chrono::seconds hang_bound{30};

// The CPU time that a program must spend, without ending, for a run to call
// it spinning: its whole ordinary run, exec included, takes well under a
// millisecond of it. CPU time, not time on the clock, so that a busy machine
// takes longer to decide the same way.
constexpr std::chrono::milliseconds spin_bound{50};

// The timer that a row arms to fire while the write waits. A timer can be set
// only as a time: the program must be asleep in its write before it fires,
// which its start-up (some 100 microseconds) leaves ten thousand times over.
// The traced run says so where it was not.
constexpr std::chrono::seconds held_write_timer{1};

// What is left of a deadline, in whole milliseconds, 0 once it has passed.
inline int remaining_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace ahoj_test
