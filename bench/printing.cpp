/*
 * Formats figures as text, and ends the process with a message on standard error.
 */
#include "printing.hpp"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace bench {

void die(const std::string& message)
{
    std::fprintf(stderr, "startup_benchmark: %s\n", message.c_str());
    std::exit(2);
}

std::string format(const char* pattern, ...)
{
    // vsnprintf cuts off what does not fit, so a result has at most 127 characters.
    std::array<char, 128> text{};
    va_list values;
    va_start(values, pattern);
    std::vsnprintf(text.data(), text.size(), pattern, values);
    va_end(values);
    return text.data();
}

std::string with_commas(long long n)
{
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 gets one before
        // indices 1 and 4, giving 1,234,567.
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

} // namespace bench
