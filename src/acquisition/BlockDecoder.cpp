#include "acquisition/BlockDecoder.h"

#include "acquisition/RegisterText.h"
#include "catalogue/BlockLayout.h"
#include "catalogue/BlockPlan.h"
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
template <typename Field>
double originalProduct(const FieldType& type, uint64_t raw, const Field& field) {
    if (type.encoding == Encoding::Unsigned && type.width == 2) {
        // Single precision cannot hold every 32-bit value.
        return static_cast<double>(raw) * field.gainDouble();
    }
    const bool isSigned = type.encoding != Encoding::Unsigned;
    const float value =
        isSigned ? static_cast<float>(static_cast<int16_t>(raw)) : static_cast<float>(raw);
    return scaled(value, field.gain());
}

template <typename Field>
bool isInvalid(const FieldType& type, uint64_t raw, const Field& field) {
    return (type.sentinel && raw == *type.sentinel) || field.invalid(raw);
}

// raw x gain x 10^sf + offset; nothing where a sentinel, a NaN or infinity, or a scale factor
// that is not available says the value is not there. `Field` gives the entry's keys: read from
// the list as the decoding goes, or from the block's plan.
template <typename Field>
std::optional<double> numericValue(const FieldType& type, const uint16_t* at, long long width,
                                   const Field& field) {
    const bool plain = field.plain(type);
    const uint64_t raw = type.encoding == Encoding::Sum
                             ? summedRaw(at, width)
                             : rawValueOf(at, type.width, plain ? WordLayout{} : field.layout());
    if (plain) {
        return originalProduct(type, raw, field);
    }
    if (isInvalid(type, raw, field)) {
        return std::nullopt;
    }
    double value = 0;
    if (type.original) {
        value = originalProduct(type, raw, field);
    } else {
        value = numberOf(type, raw);
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
        value *= field.gainOrOne();
    }
    if (field.scaled()) {
        const std::optional<int> exponent = field.exponent();
        if (!exponent) {
            return std::nullopt;
        }
        value = applyExponent(value, *exponent);
    }
    if (const auto offset = field.offset()) {
        value += *offset;
    }
    if (!type.original && !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The value of a field of `width` registers at `at`; null when it is not available.
template <typename Field>
Json::Value fieldValue(const FieldType& type, const uint16_t* at, long long width,
                       const Field& field) {
    const auto count = static_cast<std::size_t>(width);
    if (type.encoding == Encoding::Text) {
        return registerTextUtf8(at, count);
    }
    if (type.encoding == Encoding::PackedText) {
        return packedTextUtf8(at, count, field.layout().swappedBytes);
    }
    if (const auto number = numericValue(type, at, width, field)) {
        return *number;
    }
    return Json::Value();
}

void writeValue(Json::Value& object, const std::vector<std::string>& names,
                const Json::Value& value) {
    for (const auto& name : names) {
        object[name] = value;
    }
}

class BlockDecoding;

// An entry's keys read from the list as they are needed.
class ListedField {
  public:
    ListedField(BlockDecoding& block, const YAML::Node& entry, const std::string& where)
        : block_(block), entry_(entry), where_(where) {}

    bool plain(const FieldType& type) const { return type.original && !hasValueKeys(entry_); }
    WordLayout layout() const { return fieldWordLayout(entry_, where_); }
    float gain() const { return fieldGain(entry_, where_); }
    double gainDouble() const { return fieldGainDouble(entry_, where_); }
    double gainOrOne() const { return fieldGainOrOne(entry_, where_); }
    bool invalid(uint64_t raw) const {
        return listedInvalid(fieldInvalidValues(entry_, where_), raw);
    }
    bool scaled() const {
        factor_ = fieldScaleFactor(entry_, where_);
        return factor_.has_value();
    }
    std::optional<int> exponent() const;
    std::optional<double> offset() const { return fieldOffset(entry_, where_); }

  private:
    BlockDecoding& block_;
    const YAML::Node& entry_;
    const std::string& where_;
    mutable std::optional<std::string> factor_;
};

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

    Json::Value& object() { return object_; }

  private:
    // Nothing is ever read outside the words of the block.
    bool fits(long long width, const std::string& type, const std::string& where) const {
        const long long size = static_cast<long long>(words_.size());
        if (fitsBlock(position_, width, size)) {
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
        const ListedField field(*this, entry, where);
        writeValue(object_, names, fieldValue(type, words_.data() + position_, width, field));
    }

    const YAML::Node& fields_;
    const std::vector<uint16_t>& words_;
    const std::string& where_;
    long long position_ = 0;
    Json::Value object_{Json::objectValue};
    std::optional<std::vector<std::pair<std::string, ScaleSource>>> sources_;
};

std::optional<int> ListedField::exponent() const {
    return block_.scaleExponent(*factor_, where_);
}

// An entry's keys as the block's plan holds them.
class PlannedField {
  public:
    PlannedField(const FieldPlan& plan, const std::vector<uint16_t>& words)
        : plan_(plan), words_(words) {}

    bool plain(const FieldType& /*type*/) const { return plan_.plain; }
    WordLayout layout() const { return plan_.layout; }
    float gain() const { return plan_.gain; }
    double gainDouble() const { return plan_.gainDouble; }
    double gainOrOne() const { return plan_.gainOrOne; }
    bool invalid(uint64_t raw) const { return listedInvalid(plan_.invalid, raw); }
    bool scaled() const { return plan_.scale.has_value(); }
    std::optional<int> exponent() const {
        const auto position = static_cast<std::size_t>(plan_.scale->position);
        return scaleExponentOf(*plan_.scale, words_[position]);
    }
    std::optional<double> offset() const { return plan_.offset; }

  private:
    const FieldPlan& plan_;
    const std::vector<uint16_t>& words_;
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

void decodeBlock(Json::Value& result, const BlockPlan& plan, const std::vector<uint16_t>& words) {
    Json::Value object(Json::objectValue);
    for (const FieldPlan& field : plan.fields) {
        const uint16_t* at = words.data() + field.position;
        writeValue(object, field.names,
                   fieldValue(*field.type, at, field.width, PlannedField(field, words)));
    }
    result.append(std::move(object));
}

}  // namespace vantrel
