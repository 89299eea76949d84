#pragma once

#include "ServiceBuilds.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel::bench {

// The samples of each figure per build, printed as medians with the ratio of the current
// build to the baseline of the same run. A ratio below 1 means the current build needs less.
class FigureTable {
  public:
    explicit FigureTable(std::vector<ServiceBuild> builds);

    // Adds a sample of `figure` (created at its first sample, in that order) for build `build`.
    void add(const std::string& figure, const std::string& unit, std::size_t build, double value);
    // The median of a figure's samples for a build; NaN when it has none.
    double median(const std::string& figure, std::size_t build) const;
    // One line per figure: each build's median with the range of its samples, then the ratio.
    void print() const;
    std::size_t builds() const { return builds_.size(); }

  private:
    struct Figure {
        std::string name;
        std::string unit;
        std::vector<std::vector<double>> samples;  // per build
    };
    const Figure* find(const std::string& figure) const;
    std::string cell(const Figure& figure, std::size_t build) const;

    std::vector<ServiceBuild> builds_;
    std::vector<Figure> figures_;
};

double median(std::vector<double> values);

}  // namespace vantrel::bench
