#include "catalogue/SunSpecKeyReader.h"

#include <utility>

namespace vantrel::catalogue {
namespace {

SunSpecKeyReading problem(const YAML::Node& at, std::string text) {
    SunSpecKeyReading reading;
    reading.problem = std::move(text);
    reading.at = at;
    return reading;
}

std::optional<int> integerOf(const YAML::Node& node) {
    if (!node.IsScalar()) {
        return std::nullopt;
    }
    try {
        return node.as<int>();
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

std::string shownScalar(const YAML::Node& node) {
    return node.IsScalar() ? "\"" + node.Scalar() + "\"" : std::string("not a single value");
}

// A list of register numbers from `least` to `most`, at least one of them; on a problem, the
// reading that reports it.
std::optional<SunSpecKeyReading> readList(const YAML::Node& list, const char* name,
                                          const char* entryKind, int least, int most,
                                          std::vector<uint16_t>& out) {
    const std::string key = std::string("\"") + name + "\"";
    if (!list.IsSequence()) {
        return problem(list, key + " is not a list of " + entryKind + "s");
    }
    if (list.size() == 0) {
        return problem(list, key + " is empty");
    }
    out.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const YAML::Node entry = list[i];
        const std::optional<int> value = integerOf(entry);
        if (!value || *value < least || *value > most) {
            return problem(entry, key + " entry " + std::to_string(i) + " is " +
                                      shownScalar(entry) + ", not a " + entryKind + " from " +
                                      std::to_string(least) + " to " + std::to_string(most));
        }
        out.push_back(static_cast<uint16_t>(*value));
    }
    return std::nullopt;
}

}  // namespace

SunSpecKeyReading readSunSpecKey(const YAML::Node& value) {
    if (!value.IsMap()) {
        return problem(value, "is not a mapping of \"models\" and \"baseAddresses\"");
    }
    for (const auto& pair : value) {
        const std::string name = pair.first.IsScalar() ? pair.first.Scalar() : std::string();
        if (name != "models" && name != "baseAddresses") {
            return problem(pair.first, "has the key \"" + name +
                                           "\", which is neither \"models\" nor \"baseAddresses\"");
        }
    }
    const YAML::Node models = value["models"];
    if (!models.IsDefined()) {
        return problem(value, "has no \"models\", the model IDs a device must carry");
    }
    SunSpecKey key;
    if (auto failed = readList(models, "models", "model ID", kMinSunSpecModel, kMaxSunSpecModel,
                               key.models)) {
        return std::move(*failed);
    }
    const YAML::Node bases = value["baseAddresses"];
    if (bases.IsDefined()) {
        if (auto failed = readList(bases, "baseAddresses", "register", 0, kMaxSunSpecBase,
                                   key.baseAddresses)) {
            return std::move(*failed);
        }
    }
    SunSpecKeyReading reading;
    reading.key = std::move(key);
    return reading;
}

}  // namespace vantrel::catalogue
