// Every wait of a run is bounded by one deadline.
#pragma once

#include <chrono>

namespace ahoj_test {

using Clock = std::chrono::steady_clock;

// What is left of it, in whole milliseconds, 0 once it has passed.
inline int remaining_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace ahoj_test
