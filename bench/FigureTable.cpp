/*
 * Collects benchmark samples by figure and build, and turns them into a text table on stdout.
 * Samples are kept raw as they arrive; medians, ranges and ratios are worked out afresh at each
 * query or print. The order of the builds passed in matters, since the first serves as baseline
 * and the last as current.
 */
#include "FigureTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vantrel::bench {

// Takes its own copy because it sorts; an even count gives the mean of the middle two, so 4, 1, 3,
// 2 gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

FigureTable::FigureTable(std::vector<ServiceBuild> builds) : builds_(std::move(builds)) {}

void FigureTable::add(const std::string& figure, const std::string& unit, std::size_t build,
                      double value) {
    auto found = std::find_if(figures_.begin(), figures_.end(),
                              [&](const Figure& f) { return f.name == figure; });
    if (found == figures_.end()) {
        // One empty sample list per build, so a build index is valid in every figure. The unit
        // given with the first sample stays.
        figures_.push_back(Figure{figure, unit, std::vector<std::vector<double>>(builds_.size())});
        // push_back may have moved the elements, so the iterator is taken anew.
        found = figures_.end() - 1;
    }
    found->samples.at(build).push_back(value);
}

const FigureTable::Figure* FigureTable::find(const std::string& figure) const {
    const auto found = std::find_if(figures_.begin(), figures_.end(),
                                    [&](const Figure& f) { return f.name == figure; });
    return found == figures_.end() ? nullptr : &*found;
}

double FigureTable::median(const std::string& figure, std::size_t build) const {
    const Figure* f = find(figure);
    // The bench:: is needed, as the member median hides the free function.
    return f == nullptr ? std::nan("") : bench::median(f->samples.at(build));
}

std::string FigureTable::cell(const Figure& figure, std::size_t build) const {
    const std::vector<double>& samples = figure.samples[build];
    if (samples.empty()) {
        return "-";
    }
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    char text[128];
    std::snprintf(text, sizeof text, "%.4g %s (%.4g..%.4g, n=%zu)", bench::median(samples),
                  figure.unit.c_str(), *low, *high, samples.size());
    return text;
}

void FigureTable::print() const {
    // The length of the heading "figure", the narrowest the column gets.
    int width = 6;
    for (const Figure& figure : figures_) {
        width = std::max(width, static_cast<int>(figure.name.size()));
    }
    std::printf("\n%-*s", width, "figure");
    for (const ServiceBuild& build : builds_) {
        std::printf(" | %-36s", build.label.c_str());
    }
    std::printf("%s\n", builds_.size() > 1 ? " | current / baseline" : "");
    for (const Figure& figure : figures_) {
        std::printf("%-*s", width, figure.name.c_str());
        for (std::size_t b = 0; b < builds_.size(); ++b) {
            std::printf(" | %-36s", cell(figure, b).c_str());
        }
        if (builds_.size() > 1) {
            // Medians of 20 for the baseline and 15 for the current build print 0.75; a build
            // without samples makes it nan.
            std::printf(" | %.2f", bench::median(figure.samples.back()) /
                                       bench::median(figure.samples.front()));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace vantrel::bench
