/*
 * Estimates how far a ratio of two medians could move by chance, by recomputing it over rounds
 * drawn with replacement.
 */
#include "statistics.hpp"

namespace bench {

Ratio ratio_to(const std::vector<double>& times, const std::vector<double>& floor,
               std::mt19937_64& random)
{
    constexpr int resamples = 1000;
    // The bounds are inclusive. `times` must not be empty, and `floor` needs at least as many
    // rounds, since one index reads both.
    std::uniform_int_distribution<std::size_t> pick(0, times.size() - 1);
    std::vector<double> ratios;
    std::vector<double> a(times.size());
    std::vector<double> b(times.size());
    ratios.reserve(resamples);
    for (int r = 0; r < resamples; ++r) {
        for (std::size_t i = 0; i < times.size(); ++i) {
            const std::size_t round = pick(random);
            a[i] = times[round];
            b[i] = floor[round];
        }
        ratios.push_back(quantile(a, 0.5) / quantile(b, 0.5));
    }
    // Cutting 2.5% off either end of the sorted ratios leaves the middle 95%.
    return {quantile(times, 0.5) / quantile(floor, 0.5), quantile(ratios, 0.025),
            quantile(ratios, 0.975)};
}

} // namespace bench
