#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueReader.h"
#include "common/Console.h"

namespace vantrel::catalogue {
namespace {

// The key's text, or nothing when it is missing or not a single text value (null, a list,
// a mapping).
bool readScalar(const YAML::Node& definition, const char* key, std::string& text) {
    const YAML::Node value = definition[key];
    if (!value.IsDefined() || !value.IsScalar()) {
        return false;
    }
    text = value.Scalar();
    return true;
}

}  // namespace

// Worked out once at the loading: the catalogue does not change, so neither does the answer.
void Catalogue::noteSupportedModel(const YAML::Node& definition, std::size_t index) {
    std::string identifier;
    std::string manufacturer;
    std::string model;
    const bool readable = definition.IsMap() && readScalar(definition, "identifier", identifier) &&
                          readScalar(definition, "manufacturer", manufacturer) &&
                          readScalar(definition, "model", model);
    if (!readable) {
        // One unreadable definition must not hide the others from the client.
        modelsLeftOut_.push_back(
            "Supported models: " + describeDefinition(definition, index) +
            " left out: \"identifier\", \"manufacturer\" and \"model\" must be texts");
    } else {
        supportedModels_.emplace(identifier, manufacturer + ", " + model);
    }
}

// Every query tells again of the definitions it leaves out, as the client asks again.
std::map<std::string, std::string> Catalogue::getSupportedModels() const {
    for (const auto& line : modelsLeftOut_) {
        console::err(line);
    }
    return supportedModels_;
}

}  // namespace vantrel::catalogue
