/*
 * Turns a list model into the YAML text of a datapoint list, by plain string building with fixed
 * indentation. The text goes from the root key through the blocks to their fields, and at each
 * level a replacement text, when set, takes the place of what the model holds there. Key values
 * are copied unquoted and unchecked, so a malformed one reaches the file as it is. The key lists
 * keep their order, which is the order written.
 */
#include "catalogue/differential/ListModel.h"

#include <algorithm>

namespace vantrel::test::differential {
namespace {

auto findKey(std::vector<std::pair<std::string, std::string>>& items, const std::string& key) {
    return std::find_if(items.begin(), items.end(),
                        [&](const auto& item) { return item.first == key; });
}

std::string flowField(const FieldModel& field) {
    // A length above 1 means that a key already follows the brace; without keys the result is
    // "{}".
    std::string text = "{";
    for (const auto& [key, value] : field.keys.items()) {
        text += (text.size() > 1 ? ", " : "") + key + ": " + value;
    }
    return text + "}";
}

void writeField(std::string& out, const FieldModel& field) {
    const std::string indent = "      ";
    if (field.scalar) {
        out += indent + "- " + *field.scalar + "\n";
    } else if (field.flow || field.keys.items().empty()) {
        // An entry without keys must take the flow form: the block form would write no line and
        // the entry would vanish from the list.
        out += indent + "- " + flowField(field) + "\n";
    } else {
        bool first = true;
        for (const auto& [key, value] : field.keys.items()) {
            // The dash and the two spaces are equally wide, so the later keys line up under the
            // first.
            out += indent + (first ? "- " : "  ") + key + ": " + value + "\n";
            first = false;
        }
    }
}

void writeBlock(std::string& out, const BlockModel& block) {
    if (block.scalar) {
        out += "  - " + *block.scalar + "\n";
        return;
    }
    bool first = true;
    // The block's first line carries the dash, whichever key that turns out to be.
    const auto line = [&](const std::string& text) {
        out += (first ? "  - " : "    ") + text + "\n";
        first = false;
    };
    for (const auto& [key, value] : block.keys.items()) {
        line(key + ": " + value);
    }
    if (block.withoutFields) {
        // Without keys or fields no line would be written, so a note keeps the block in the list.
        if (first) line("note: no fields");
        return;
    }
    if (block.fieldsText) {
        line("fields: " + *block.fieldsText);
        return;
    }
    if (block.fields.empty()) {
        // "fields:" with nothing below it would read as null, not as an empty list.
        line("fields: []");
        return;
    }
    line("fields:");
    for (const FieldModel& field : block.fields) {
        writeField(out, field);
    }
}

}  // namespace

// A known key keeps its place and only its value changes, so the address filled in by limitFields
// stays where limitField reserved it.
void KeyList::set(const std::string& key, const std::string& value) {
    const auto found = findKey(items_, key);
    if (found != items_.end()) {
        found->second = value;
    } else {
        items_.emplace_back(key, value);
    }
}

// Removing an absent key does nothing.
void KeyList::remove(const std::string& key) {
    const auto found = findKey(items_, key);
    if (found != items_.end()) {
        items_.erase(found);
    }
}

bool KeyList::has(const std::string& key) const {
    return std::any_of(items_.begin(), items_.end(),
                       [&](const auto& item) { return item.first == key; });
}

std::string KeyList::get(const std::string& key) const {
    for (const auto& [name, value] : items_) {
        if (name == key) return value;
    }
    return {};
}

std::string listText(const ListModel& list) {
    if (list.text) {
        return *list.text;
    }
    // As with fields, the brackets make this an empty list and not null.
    if (list.blocks.empty()) {
        return list.rootKey + ": []\n";
    }
    std::string out = list.rootKey + ":\n";
    for (const BlockModel& block : list.blocks) {
        writeBlock(out, block);
    }
    return out;
}

}  // namespace vantrel::test::differential
