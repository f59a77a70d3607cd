// The benchmark's words: how it ends when it cannot go on, and how it writes
// its figures.
#pragma once

#include <string>

namespace bench {

// Ends the benchmark with a message, status 2.
[[noreturn]] void die(const std::string& message);

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...);
std::string with_commas(long long n);

} // namespace bench
