#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <functional>
#include <istream>
#include <string>

namespace vantrel::catalogue {

// What the loading does with a definition file's document, told as the document is read.
struct DeviceListEvents {
    // The root is a single text.
    std::function<void(const YAML::Mark& root)> scalarRoot;
    // The root's "DeviceList" is a mapping.
    std::function<void(const YAML::Mark& list)> mappingList;
    // One entry of the root's "DeviceList" sequence, in order: a node tree of its own whose
    // nodes keep their places in the file, dropped once the call returns.
    std::function<void(const YAML::Node& entry)> entry;
};

// Reads the first document of `in` as YAML::Load would, and tells `events` what its root and
// its first "DeviceList" key hold, one entry at a time: a file of many definitions is never
// held whole as nodes. The nodes of an entry read as those of the whole document would
// (values, tags, marks, aliases to anchors anywhere before them). Raises the YAML reader's
// error for a document that does not parse, part way through; read a file once with
// checkDocument first where nothing may happen before that error.
void readDeviceList(std::istream& in, const DeviceListEvents& events);

// Parses the first document of `in` and keeps nothing: raises the error YAML::Load would.
void checkDocument(std::istream& in);

}  // namespace vantrel::catalogue
