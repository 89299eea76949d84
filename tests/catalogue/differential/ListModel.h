#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A datapoint list as the generator builds it before it becomes YAML text: every key kept as
// the text written for it, so that a defect is one changed text, plus what the generator meant
// (where each field lies, how its words are ordered) to fill the device's registers with
// values that matter to that field.
namespace vantrel::test::differential {

// Keys in the order they are written; each value is a YAML flow text ("0x10", "[1, 2]", "~").
class KeyList {
  public:
    void set(const std::string& key, const std::string& value);
    void remove(const std::string& key);
    bool has(const std::string& key) const;
    std::string get(const std::string& key) const;  // empty when absent
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    std::vector<std::pair<std::string, std::string>>& items() { return items_; }

  private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// What a field's registers hold, to fill them with values that matter to it.
enum class Content { Number, Float, Text, Scale, Skip };

struct FieldModel {
    KeyList keys;
    // Set: the entry is this YAML text instead of a mapping (a defect).
    std::optional<std::string> scalar;
    bool flow = true;  // written as {type: ..., ...} on one line
    // What the generator meant: the entry's registers from the block's start.
    Content content = Content::Skip;
    int position = 0;
    int width = 0;
    bool advances = true;  // a mapped sum leaves the position where it was
    bool lowWordFirst = false;
    bool swappedBytes = false;
    std::vector<uint64_t> invalid;  // raw values its "invalidValue" names
    std::vector<std::string> names;
    std::string mark;  // "limit", "enable" or "revert" for the export limit's registers
    int address = -1;  // the register such a field writes
};

struct BlockModel {
    KeyList keys;  // start, end, registerType; "fields" is written after them
    std::optional<std::string> fieldsText;  // set: "fields" is this text (a defect)
    bool withoutFields = false;
    std::optional<std::string> scalar;  // set: the block is this YAML text (a defect)
    std::vector<FieldModel> fields;
    // The registers the generator meant, to fill.
    int start = 0;
    int count = 0;
    bool input = false;
    bool exportLimit = false;  // it holds a field marked for the export limit
};

struct ListModel {
    std::optional<std::string> text;  // set: the whole file is this text (a defect at the root)
    std::string rootKey = "DataPoints";
    std::vector<BlockModel> blocks;
};

// The YAML text of the list file.
std::string listText(const ListModel& list);

}  // namespace vantrel::test::differential
