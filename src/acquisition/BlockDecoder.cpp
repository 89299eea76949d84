#include "acquisition/BlockDecoder.h"

#include "acquisition/RegisterText.h"
#include "common/Console.h"

#include <cmath>
#include <optional>

namespace vantrel {
namespace {

using namespace catalogue;

uint64_t summedRaw(const uint16_t* words, long long count) {
    uint16_t total = 0;
    for (long long i = 0; i < count; ++i) {
        total = static_cast<uint16_t>(total + words[i]);
    }
    return total;
}

// raw x gain as the original types have always computed it: in double precision for "uint32",
// which single precision cannot hold, else the single-precision product, widened.
double originalProduct(const FieldType& type, uint64_t raw, double gain) {
    if (type.encoding == Encoding::Unsigned && type.width == 2) {
        return static_cast<double>(raw) * gain;
    }
    const bool isSigned = type.encoding != Encoding::Unsigned;
    const float value =
        isSigned ? static_cast<float>(static_cast<int16_t>(raw)) : static_cast<float>(raw);
    const float product = value * static_cast<float>(gain);
    return product;
}

// The exponent of the field's scale factor, or nothing when it is not available.
std::optional<int> scaleExponent(const ScaleRef& scale, const std::vector<uint16_t>& words) {
    switch (scale.lookup) {
        case ScaleRef::Lookup::Failed:
            throw CatalogueError(scale.failure);
        case ScaleRef::Lookup::NotFound:
            console::err(scale.failure);
            return std::nullopt;
        case ScaleRef::Lookup::Found:
            break;
    }
    const uint16_t word = words[static_cast<std::size_t>(scale.position)];
    return exponentOf(scale.source.get(), word);
}

// raw x gain x 10^sf + offset; nothing where a sentinel, a NaN or infinity, or a scale factor
// that is not available says the value is not there. The keys are taken in the order they
// have always been read, so a defective one raises its error where it always did.
std::optional<double> numericValue(const FieldRecord& field, const uint16_t* at,
                                   const std::vector<uint16_t>& words) {
    const FieldType& type = *field.span.type;
    const uint64_t raw =
        type.encoding == Encoding::Sum
            ? summedRaw(at, field.width)
            : rawValueOf(at, type.width, field.plain ? WordLayout{} : field.layout.get());
    if (field.plain) {
        return originalProduct(type, raw, field.gain.get());
    }
    if ((type.sentinel && raw == *type.sentinel) || listedInvalid(field.invalid.get(), raw)) {
        return std::nullopt;
    }
    double value = 0;
    if (type.original) {
        value = originalProduct(type, raw, field.gain.get());
    } else {
        value = numberOf(type, raw);
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
        value *= field.gain.get();
    }
    if (field.scale != nullptr && field.scale->name.get()) {
        const std::optional<int> exponent = scaleExponent(*field.scale, words);
        if (!exponent) {
            return std::nullopt;
        }
        value = applyExponent(value, *exponent);
    }
    if (const auto& offset = field.offset.get()) {
        value += *offset;
    }
    if (!type.original && !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The value of a placed field; null when it is not available.
Json::Value fieldValue(const FieldRecord& field, const std::vector<uint16_t>& words) {
    const uint16_t* at = words.data() + field.position;
    const auto count = static_cast<std::size_t>(field.width);
    switch (field.span.type->encoding) {
        case Encoding::Text:
            return registerTextUtf8(at, count);
        case Encoding::PackedText:
            return packedTextUtf8(at, count, field.layout.get().swappedBytes);
        default:
            break;
    }
    if (const auto number = numericValue(field, at, words)) {
        return *number;
    }
    return Json::Value();
}

// The names are the record's own: the object's members refer to them instead of copying them.
void writeValue(Json::Value& object, const std::vector<std::string>& names, Json::Value value) {
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        object[Json::StaticString(names[i].c_str())] = value;
    }
    object[Json::StaticString(names.back().c_str())] = std::move(value);
}

// Nothing is ever read outside the words given.
bool within(const FieldRecord& field, const std::vector<uint16_t>& words) {
    return field.position + field.width <= static_cast<long long>(words.size());
}

}  // namespace

void decodeBlock(Json::Value& result, const BlockRecord& block,
                 const std::vector<uint16_t>& words) {
    if (!block.fieldsError.empty()) {
        throw CatalogueError(block.fieldsError);
    }
    Json::Value object(Json::objectValue);
    for (std::size_t index = 0; index < block.walked; ++index) {
        const FieldRecord& field = block.fields[index];
        if (field.span.type == nullptr || !within(field, words)) {
            continue;
        }
        const std::vector<std::string>& names = field.names.get();
        if (names.empty()) {
            continue;
        }
        writeValue(object, names, fieldValue(field, words));
    }
    if (block.end.kind == WalkEnd::Kind::ConsoleLine) {
        console::err(block.end.text);
    } else if (block.end.kind == WalkEnd::Kind::Error) {
        throw CatalogueError(block.end.text);
    }
    result.append(std::move(object));
}

}  // namespace vantrel
