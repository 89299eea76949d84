#pragma once

#include "catalogue/BlockRecord.h"
#include "catalogue/FieldType.h"
#include "catalogue/ListNames.h"

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Readers of the datapoint list format, used by the list compiler: the register blocks of a
// list, their bounds and the keys of their field entries. Every lookup goes through const
// nodes; a key that is missing or does not convert raises CatalogueError whose message names
// `where` (the list and block, or the field), the text a request meets where the key is read.
namespace vantrel::catalogue {

// The "DataPoints" sequence of a list.
const YAML::Node dataPointBlocks(const YAML::Node& list, const std::string& listName);

BlockBounds blockBounds(const YAML::Node& block, const std::string& where);
// The block's "model", a SunSpec model ID from 1 to 65534; absent when it has none.
std::optional<uint16_t> blockModel(const YAML::Node& block, const std::string& where);
// Why no read can serve the bounds, or empty: a count of zero or less, one above the protocol's
// limit, or an address outside the 16 bits a request carries would make a read that fails or
// asks for other registers.
std::string blockReadProblem(const BlockBounds& bounds);

// The "fields" sequence of a block.
const YAML::Node blockFields(const YAML::Node& block, const std::string& where);

// Keys of one field entry.
std::string fieldType(const YAML::Node& field, const std::string& where);
// Whether the entry has a "mapping", which makes it produce values.
bool isMapped(const YAML::Node& field);
// Whether the entry's "mapping" is a mapping whose "write" is a scalar that reads exactly
// `mark` ("exportLimit", say). Entries of any other shape carry no mark.
bool hasWriteMark(const YAML::Node& field, const char* mark);
// The "names" of the mapping; absent, null or empty give none.
std::vector<std::string> fieldNames(const YAML::Node& field, const std::string& where);
int fieldQuantity(const YAML::Node& field, const std::string& where);
float fieldGain(const YAML::Node& field, const std::string& where);
double fieldGainDouble(const YAML::Node& field, const std::string& where);
// The number of entries of a sum field's "address" sequence.
std::size_t summedRegisterCount(const YAML::Node& field, const std::string& where);

RegisterKind registerKind(const std::string& text);
// The block's kind; absent means holding. `text` receives the value as written.
RegisterKind blockRegisterKind(const YAML::Node& block, std::string& text);

// "wordOrder" and "byteOrder" of a field ("big" when absent). A value other than "big" or
// "little" raises CatalogueError.
WordLayout fieldWordLayout(const YAML::Node& field, const std::string& where);
// Whether the entry has any of the keys that the original types decode differently with.
bool hasValueKeys(const YAML::Node& field);
// "gain" as a double; absent gives 1 (the newer types only).
double fieldGainOrOne(const YAML::Node& field, const std::string& where);
// "offset", when present.
std::optional<double> fieldOffset(const YAML::Node& field, const std::string& where);
// "scaleFactor", when present: the name of the field that holds the exponent.
std::optional<std::string> fieldScaleFactor(const YAML::Node& field, const std::string& where);
// "invalidValue": one raw value or a list of them; none when absent.
std::vector<uint64_t> fieldInvalidValues(const YAML::Node& field, const std::string& where);

// "address" of an entry that setExportLimit writes: a holding register address.
int readWriteAddress(const YAML::Node& field, const std::string& where);
// Keys with a default when absent.
int optionalInt(const YAML::Node& field, const char* key, int absent, const std::string& where);
double optionalDouble(const YAML::Node& field, const char* key, double absent,
                      const std::string& where);
bool optionalBool(const YAML::Node& field, const char* key, bool absent, const std::string& where);

}  // namespace vantrel::catalogue
