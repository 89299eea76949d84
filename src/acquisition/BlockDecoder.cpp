#include "acquisition/BlockDecoder.h"

#include "acquisition/RegisterText.h"
#include "catalogue/BlockLayout.h"
#include "catalogue/DataPointList.h"
#include "common/Console.h"
#include "common/ConsoleText.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vantrel {
namespace {

using namespace catalogue;

// The single-precision product that the 16-bit types report, widened.
double scaled(float raw, float gain) {
    const float product = raw * gain;
    return product;
}

uint64_t summedRaw(const uint16_t* words, long long count) {
    uint16_t total = 0;
    for (long long i = 0; i < count; ++i) {
        total = static_cast<uint16_t>(total + words[i]);
    }
    return total;
}

// raw x gain as the original types have always computed it.
double originalProduct(const FieldType& type, uint64_t raw, const YAML::Node& field,
                       const std::string& where) {
    if (type.encoding == Encoding::Unsigned && type.width == 2) {
        // Single precision cannot hold every 32-bit value.
        return static_cast<double>(raw) * fieldGainDouble(field, where);
    }
    const bool isSigned = type.encoding != Encoding::Unsigned;
    const float value =
        isSigned ? static_cast<float>(static_cast<int16_t>(raw)) : static_cast<float>(raw);
    return scaled(value, fieldGain(field, where));
}

bool isInvalid(const FieldType& type, uint64_t raw, const YAML::Node& field,
               const std::string& where) {
    if (type.sentinel && raw == *type.sentinel) {
        return true;
    }
    const std::vector<uint64_t> invalid = fieldInvalidValues(field, where);
    return std::find(invalid.begin(), invalid.end(), raw) != invalid.end();
}

class BlockDecoding {
  public:
    BlockDecoding(const YAML::Node& fields, const std::vector<uint16_t>& words,
                  const std::string& where)
        : fields_(fields), words_(words), where_(where) {}

    // Decodes one entry; false when the block ends here.
    bool field(const YAML::Node& entry, std::size_t index) {
        const std::string where = describeField(where_, index);
        const std::string type = fieldType(entry, where);
        const FieldSpan span = fieldSpan(type, isMapped(entry));
        if (!span.known) {
            console::err(text::kUnknownType + type);
            return false;
        }
        const long long width = spanWidth(span, entry, where);
        if (!fits(width, type, where)) {
            return false;
        }
        if (span.type != nullptr) {
            write(*span.type, width, entry, where);
        }
        if (span.advances) {
            position_ += width;
        }
        return true;
    }

    Json::Value& object() { return object_; }

  private:
    // Nothing is ever read outside the words of the block.
    bool fits(long long width, const std::string& type, const std::string& where) const {
        const long long size = static_cast<long long>(words_.size());
        if (width >= 0 && position_ + width <= size) {
            return true;
        }
        console::err(text::kFieldOutsideBlock + where + " (type \"" + type + "\") needs " +
                     std::to_string(width) + " registers from offset " + std::to_string(position_) +
                     ", the block holds " + std::to_string(size));
        return false;
    }

    void write(const FieldType& type, long long width, const YAML::Node& entry,
               const std::string& where) {
        const std::vector<std::string> names = fieldNames(entry, where);
        if (names.empty()) {
            return;
        }
        const uint16_t* at = words_.data() + position_;
        const auto count = static_cast<std::size_t>(width);
        Json::Value value;  // null: the value is not available
        if (type.encoding == Encoding::Text) {
            value = registerTextUtf8(at, count);
        } else if (type.encoding == Encoding::PackedText) {
            value = packedTextUtf8(at, count, fieldWordLayout(entry, where).swappedBytes);
        } else if (const auto number = numericValue(type, at, width, entry, where)) {
            value = *number;
        }
        for (const auto& name : names) {
            object_[name] = value;
        }
    }

    // raw x gain x 10^sf + offset; nothing where a sentinel, a NaN or infinity, or a scale
    // factor that is not available says the value is not there.
    std::optional<double> numericValue(const FieldType& type, const uint16_t* at, long long width,
                                       const YAML::Node& entry, const std::string& where) {
        const bool plain = type.original && !hasValueKeys(entry);
        const uint64_t raw =
            type.encoding == Encoding::Sum
                ? summedRaw(at, width)
                : rawValueOf(at, type.width, plain ? WordLayout{} : fieldWordLayout(entry, where));
        if (plain) {
            return originalProduct(type, raw, entry, where);
        }
        if (isInvalid(type, raw, entry, where)) {
            return std::nullopt;
        }
        double value = 0;
        if (type.original) {
            value = originalProduct(type, raw, entry, where);
        } else {
            value = numberOf(type, raw);
            if (!std::isfinite(value)) {
                return std::nullopt;
            }
            value *= fieldGainOrOne(entry, where);
        }
        if (const auto factor = fieldScaleFactor(entry, where)) {
            const std::optional<int> exponent = scaleExponent(*factor, where);
            if (!exponent) {
                return std::nullopt;
            }
            value = applyExponent(value, *exponent);
        }
        if (const auto offset = fieldOffset(entry, where)) {
            value += *offset;
        }
        if (!type.original && !std::isfinite(value)) {
            return std::nullopt;
        }
        return value;
    }

    // The exponent in the field named `name`, wherever in the block it lies.
    std::optional<int> scaleExponent(const std::string& name, const std::string& where) {
        if (!sources_) {
            sources_ = scaleSources(fields_, static_cast<long long>(words_.size()), where_);
        }
        const auto found = std::find_if(sources_->rbegin(), sources_->rend(),
                                        [&](const auto& source) { return source.first == name; });
        if (found == sources_->rend()) {
            console::err(text::kUnknownScaleFactor + where + " names \"" + name +
                         "\", which is no sunssf or int16 field of its block");
            return std::nullopt;
        }
        const ScaleSource& source = found->second;
        return catalogue::scaleExponent(source.field,
                                        words_[static_cast<std::size_t>(source.position)], where);
    }

    const YAML::Node& fields_;
    const std::vector<uint16_t>& words_;
    const std::string& where_;
    long long position_ = 0;
    Json::Value object_{Json::objectValue};
    std::optional<std::vector<std::pair<std::string, ScaleSource>>> sources_;
};

}  // namespace

void decodeBlock(Json::Value& result, const YAML::Node& block, const std::vector<uint16_t>& words,
                 const std::string& where) {
    const YAML::Node fields = blockFields(block, where);
    BlockDecoding decoding(fields, words, where);
    std::size_t index = 0;
    for (const auto& entry : fields) {
        if (!decoding.field(entry, index++)) {
            break;
        }
    }
    result.append(std::move(decoding.object()));
}

}  // namespace vantrel
