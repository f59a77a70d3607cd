// The statistics of the table: quantiles, and the bootstrap interval of a
// ratio of medians.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace bench {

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

// median(candidate) / median(floor), and its 95% interval.
struct Ratio {
    double median;
    double low;
    double high;
};

// The interval by the bootstrap, resampling whole rounds so that each pair
// keeps the conditions it was measured under.
Ratio ratio_to(const std::vector<double>& times, const std::vector<double>& floor,
               std::mt19937_64& random);

} // namespace bench
