#include "catalogue/DeviceListReader.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::catalogue {
struct NodeAccess;
}

namespace YAML {

// yaml-cpp builds a node with its place in the file only inside its own loader, which holds a
// whole document. A conversion (as_if) may reach a node's contents; this one is the way the
// reader below gives each node it builds what that loader would: its mark, type and text.
template <>
struct as_if<vantrel::catalogue::NodeAccess, void> {
    static detail::node& of(const Node& node) {
        node.EnsureNodeExists();
        return *node.m_pNode;
    }
};

}  // namespace YAML

namespace vantrel::catalogue {
namespace {

using Access = YAML::as_if<NodeAccess, void>;

// Accepts every event and keeps nothing.
class NoHandler : public YAML::EventHandler {
  public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// Builds nodes as yaml-cpp's loader does, except that the entries of the root's first
// "DeviceList" sequence are handed over one by one instead of being kept in it.
class EntryBuilder : public YAML::EventHandler {
  public:
    explicit EntryBuilder(const DeviceListEvents& events) : events_(events) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        YAML::Node node = start(mark, anchor);
        Access::of(node).set_null();
        finish(node);
    }

    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override { finish(anchors_[anchor]); }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        YAML::Node node = start(mark, anchor);
        Access::of(node).set_scalar(value);
        Access::of(node).set_tag(tag);
        finish(node);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value style) override {
        open(mark, tag, anchor, style, YAML::NodeType::Sequence);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value style) override {
        open(mark, tag, anchor, style, YAML::NodeType::Map);
    }
    void OnMapEnd() override { close(); }

  private:
    // A collection being built, with the key that waits for its value.
    struct Frame {
        YAML::Node node;
        std::optional<YAML::Node> key;
        bool deviceList = false;  // the root's first "DeviceList": its entries are handed over
    };

    YAML::Node start(const YAML::Mark& mark, YAML::anchor_t anchor) {
        YAML::Node node(YAML::NodeType::Null);
        Access::of(node).set_mark(mark);
        if (anchor != YAML::NullAnchor) {
            anchors_.resize(std::max<std::size_t>(anchors_.size(), anchor + 1));
            anchors_[anchor] = node;
        }
        return node;
    }

    void open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
              YAML::EmitterStyle::value style, YAML::NodeType::value type) {
        const bool list = isDeviceListValue();
        if (list && type == YAML::NodeType::Map && events_.mappingList) {
            events_.mappingList(mark);
        }
        YAML::Node node = start(mark, anchor);
        Access::of(node).set_tag(tag);
        Access::of(node).set_type(type);
        Access::of(node).set_style(style);
        if (list) {
            listSeen_ = true;
        }
        frames_.push_back(Frame{node, std::nullopt, list && type == YAML::NodeType::Sequence});
        if (frames_.size() == 1 && type == YAML::NodeType::Map) {
            rootIsMap_ = true;
        }
    }

    void close() {
        const YAML::Node node = frames_.back().node;
        frames_.pop_back();
        finish(node);
    }

    // Whether the node that starts now is the value of the root's first "DeviceList" key.
    bool isDeviceListValue() const {
        if (frames_.size() != 1 || !rootIsMap_ || listSeen_ || !frames_.back().key) {
            return false;
        }
        const YAML::Node& key = *frames_.back().key;
        return key.IsScalar() && key.Scalar() == "DeviceList";
    }

    // A node is whole: it goes into its parent, or is handed over as an entry.
    void finish(const YAML::Node& node) {
        if (frames_.empty()) {
            if (node.IsScalar() && events_.scalarRoot) {
                events_.scalarRoot(node.Mark());
            }
            return;
        }
        Frame& parent = frames_.back();
        if (parent.deviceList) {
            events_.entry(node);
            return;
        }
        if (parent.node.IsSequence()) {
            parent.node.push_back(node);
        } else if (!parent.key) {
            parent.key = node;
        } else {
            adopt(parent, node);
        }
    }

    // A value completes its pair; the first "DeviceList" given by an alias is walked here.
    void adopt(Frame& parent, const YAML::Node& value) {
        if (isDeviceListValue()) {
            listSeen_ = true;
            if (value.IsMap() && events_.mappingList) {
                events_.mappingList(value.Mark());
            } else if (value.IsSequence()) {
                for (const auto& entry : value) {
                    events_.entry(entry);
                }
            }
        }
        if (frames_.size() == 1) {
            parent.key.reset();  // the root keeps nothing: only the list is read from it
            return;
        }
        parent.node.force_insert(*parent.key, value);
        parent.key.reset();
    }

    const DeviceListEvents& events_;
    std::vector<Frame> frames_;
    std::vector<YAML::Node> anchors_;
    bool rootIsMap_ = false;
    bool listSeen_ = false;
};

}  // namespace

void readDeviceList(std::istream& in, const DeviceListEvents& events) {
    YAML::Parser parser(in);
    EntryBuilder builder(events);
    parser.HandleNextDocument(builder);
}

void checkDocument(std::istream& in) {
    YAML::Parser parser(in);
    NoHandler handler;
    parser.HandleNextDocument(handler);
}

}  // namespace vantrel::catalogue
