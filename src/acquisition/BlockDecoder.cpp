#include "acquisition/BlockDecoder.h"

#include "acquisition/RegisterText.h"
#include "catalogue/DataPointList.h"
#include "common/Console.h"
#include "common/ConsoleText.h"

namespace vantrel {
namespace {

using namespace catalogue;

enum class Kind { String, UInt16, Int16, UInt32, Sum, Skip, Unknown };

// Where a field lies in the block and how it is read.
struct Layout {
    Kind kind = Kind::Unknown;
    long long width = 0;   // registers it takes, or sums
    bool advances = true;  // a mapped sum leaves the position where it was
};

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

Layout mappedLayout(const std::string& type, const YAML::Node& field, const std::string& where) {
    if (type == "string") {
        return {Kind::String, fieldQuantity(field, where)};
    }
    if (type == "uint16") {
        return {Kind::UInt16, 1};
    }
    if (type == "int16") {
        return {Kind::Int16, 1};
    }
    if (type == "uint32") {
        return {Kind::UInt32, 2};
    }
    if (contains(type, "sum") && contains(type, "int")) {
        return {Kind::Sum, static_cast<long long>(summedRegisterCount(field, where)), false};
    }
    return {};
}

Layout unmappedLayout(const std::string& type, const YAML::Node& field, const std::string& where) {
    if (type == "string") {
        return {Kind::Skip, fieldQuantity(field, where)};
    }
    if (contains(type, "16")) {
        return {Kind::Skip, 1};
    }
    if (contains(type, "32")) {
        return {Kind::Skip, 2};
    }
    return {};
}

// The single-precision product that the 16-bit types report, widened.
double scaled(float raw, float gain) {
    const float product = raw * gain;
    return product;
}

double numericValue(const Layout& layout, const uint16_t* words, const YAML::Node& field,
                    const std::string& where) {
    switch (layout.kind) {
        case Kind::UInt16:
            return scaled(static_cast<float>(words[0]), fieldGain(field, where));
        case Kind::Int16:
            return scaled(static_cast<float>(static_cast<int16_t>(words[0])),
                          fieldGain(field, where));
        case Kind::UInt32:
            // Single precision cannot hold every 32-bit value.
            return (words[0] * 65536.0 + words[1]) * fieldGainDouble(field, where);
        default: {
            uint16_t total = 0;
            for (long long i = 0; i < layout.width; ++i) {
                total = static_cast<uint16_t>(total + words[i]);
            }
            return scaled(static_cast<float>(static_cast<int16_t>(total)), fieldGain(field, where));
        }
    }
}

class BlockDecoding {
  public:
    BlockDecoding(const std::vector<uint16_t>& words, const std::string& where)
        : words_(words), where_(where) {}

    // Decodes one entry; false when the block ends here.
    bool field(const YAML::Node& entry, std::size_t index) {
        const std::string where = describeField(where_, index);
        const std::string type = fieldType(entry, where);
        const bool mapped = isMapped(entry);
        const Layout layout =
            mapped ? mappedLayout(type, entry, where) : unmappedLayout(type, entry, where);
        if (layout.kind == Kind::Unknown) {
            console::err(text::kUnknownType + type);
            return false;
        }
        if (!fits(layout, type, where)) {
            return false;
        }
        if (mapped) {
            write(layout, entry, where);
        }
        if (layout.advances) {
            position_ += layout.width;
        }
        return true;
    }

    Json::Value& object() { return object_; }

  private:
    // Nothing is ever read outside the words of the block.
    bool fits(const Layout& layout, const std::string& type, const std::string& where) const {
        const long long size = static_cast<long long>(words_.size());
        if (layout.width >= 0 && position_ + layout.width <= size) {
            return true;
        }
        console::err(text::kFieldOutsideBlock + where + " (type \"" + type + "\") needs " +
                     std::to_string(layout.width) + " registers from offset " +
                     std::to_string(position_) + ", the block holds " + std::to_string(size));
        return false;
    }

    void write(const Layout& layout, const YAML::Node& entry, const std::string& where) {
        const std::vector<std::string> names = fieldNames(entry, where);
        if (names.empty()) {
            return;
        }
        const uint16_t* at = words_.data() + position_;
        const Json::Value value =
            layout.kind == Kind::String
                ? Json::Value(registerTextUtf8(at, static_cast<std::size_t>(layout.width)))
                : Json::Value(numericValue(layout, at, entry, where));
        for (const auto& name : names) {
            object_[name] = value;
        }
    }

    const std::vector<uint16_t>& words_;
    const std::string& where_;
    long long position_ = 0;
    Json::Value object_{Json::objectValue};
};

}  // namespace

void decodeBlock(Json::Value& result, const YAML::Node& block, const std::vector<uint16_t>& words,
                 const std::string& where) {
    const YAML::Node fields = blockFields(block, where);
    BlockDecoding decoding(words, where);
    std::size_t index = 0;
    for (const auto& entry : fields) {
        if (!decoding.field(entry, index++)) {
            break;
        }
    }
    result.append(std::move(decoding.object()));
}

}  // namespace vantrel
