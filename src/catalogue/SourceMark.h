#pragma once

// Where a block or a field entry stands in its list file, 0-based as the YAML reader counts
// (the catalogue check adds 1 to each when it names a place); -1 when it is not known.
namespace vantrel::catalogue {

struct SourceMark {
    int line = -1;
    int column = -1;
};

}  // namespace vantrel::catalogue
