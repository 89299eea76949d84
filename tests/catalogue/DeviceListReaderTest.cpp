/*
 * Holds the event-based device list reader to what yaml-cpp gives for the whole document.
 * streamed() records the reader's events as text and loaded() works out the same records from
 * YAML::Load, both using describe() for the entries. Comparing the two vectors checks the content,
 * number and order of the events at once. A separate test checks that checkDocument raises the
 * same type of error as a full load.
 */
#include "catalogue/DeviceListReader.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <string>
#include <vector>

namespace vantrel::test {
namespace {

// Every node of the tree as text: its mark, type, tag and text, in document order.
void describe(const YAML::Node& node, std::string& out) {
    const YAML::Mark mark = node.Mark();
    // Marks and tags are included so that an entry with the right values but a wrong position or a
    // lost tag still differs.
    out += std::to_string(mark.line) + ":" + std::to_string(mark.column) + " " +
           std::to_string(static_cast<int>(node.Type())) + " " + node.Tag() + " ";
    if (node.IsScalar()) {
        out += "'" + node.Scalar() + "'\n";
    } else if (node.IsSequence()) {
        out += "[" + std::to_string(node.size()) + "\n";
        for (const auto& child : node) {
            describe(child, out);
        }
    } else if (node.IsMap()) {
        out += "{" + std::to_string(node.size()) + "\n";
        // Pairs are walked and not looked up by key, so a key given twice is described twice, and
        // a key that is itself a sequence is described like any node.
        for (const auto& pair : node) {
            describe(pair.first, out);
            describe(pair.second, out);
        }
    } else {
        out += "~\n";
    }
}

// What the reader tells of a document, in the form the loading would see it.
std::vector<std::string> streamed(const std::string& yaml) {
    std::vector<std::string> told;
    catalogue::DeviceListEvents events;
    // The callbacks append to one vector, which keeps the order between different kinds of event.
    events.scalarRoot = [&](const YAML::Mark& m) {
        told.push_back("scalar root at " + std::to_string(m.line) + ":" + std::to_string(m.column));
    };
    events.mappingList = [&](const YAML::Mark& m) {
        told.push_back("mapping list at " + std::to_string(m.line) + ":" +
                       std::to_string(m.column));
    };
    events.entry = [&](const YAML::Node& entry) {
        std::string text;
        describe(entry, text);
        told.push_back(text);
    };
    std::istringstream in(yaml);
    catalogue::readDeviceList(in, events);
    return told;
}

// The same told from the whole document as YAML::Load gives it.
std::vector<std::string> loaded(const std::string& yaml) {
    const YAML::Node root = YAML::Load(yaml);
    const auto at = [](const YAML::Node& n) {
        return std::to_string(n.Mark().line) + ":" + std::to_string(n.Mark().column);
    };
    if (root.IsScalar()) {
        return {"scalar root at " + at(root)};
    }
    // A default-constructed node counts as defined and null. A root that is a sequence or empty
    // thus passes the next check, is neither map nor sequence below, and gives an empty result.
    const YAML::Node list = root.IsMap() ? root["DeviceList"] : YAML::Node();
    // Has to come before IsMap(): asking the type of the node that a failed const lookup returns
    // throws InvalidNode.
    if (!list.IsDefined()) {
        return {};
    }
    if (list.IsMap()) {
        return {"mapping list at " + at(list)};
    }
    std::vector<std::string> told;
    if (list.IsSequence()) {
        for (const auto& entry : list) {
            std::string text;
            describe(entry, text);
            told.push_back(text);
        }
    }
    return told;
}

// Covers where streaming could drift from a full load: anchors, aliases and merge keys, a quoted
// or nested "DeviceList", and the key given twice, where the lookup takes the first and only entry
// A is expected.
const char* const kDocuments[] = {
    "DeviceList:\n  - identifier: A\n    baudRates: [9600, '19200']\n    parity: ~\n"
    "    model:\n  - {identifier: B, slaveIdRange: [1, 0x10], matchingValue: \"\"}\n",
    "base: &b {parity: N, dataBits: 8}\nDeviceList:\n  - &first {identifier: A, serial: *b}\n"
    "  - *first\n  - {identifier: !!str 12, <<: *b, x: !custom y}\n",
    "DeviceList: &list\n  - {identifier: A}\nDeviceList: [{identifier: later}]\n",
    "names: &l [{identifier: A}, {identifier: B}]\nDeviceList: *l\n",
    "DeviceList: {identifier: A}\n",
    "DeviceList: ~\nOther: [1, 2]\n",
    "DeviceList: []\n",
    "just a text\n",
    "- a\n- b\n",
    "",
    "Other: {DeviceList: [{identifier: nested}]}\n",
    "DeviceList:\n  - [a, b]\n  - plain\n  - {identifier: A, identifier: B}\n  - {? [k] : v}\n",
    "\"DeviceList\": [{identifier: quoted}]\n",
};

TEST(DeviceListReader, TellsWhatTheWholeDocumentHolds) {
    for (const char* document : kDocuments) {
        EXPECT_EQ(streamed(document), loaded(document)) << document;
    }
}

TEST(DeviceListReader, RaisesTheParsersErrorAsLoadDoes) {
    // The fault comes after a valid entry, so the error must also surface once the list has begun.
    const std::string bad = "DeviceList:\n  - {identifier: A}\n  - [unclosed\n";
    std::istringstream check(bad);
    EXPECT_THROW(catalogue::checkDocument(check), YAML::ParserException);
    EXPECT_THROW(YAML::Load(bad), YAML::ParserException);
    std::istringstream good("DeviceList: [{identifier: A}]\n");
    EXPECT_NO_THROW(catalogue::checkDocument(good));
}

}  // namespace
}  // namespace vantrel::test
