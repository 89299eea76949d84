#include "catalogue/CatalogueReader.h"
#include "catalogue/DeviceService.h"
#include "common/Console.h"

namespace vantrel {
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

std::map<std::string, std::string> DeviceService::getSupportedModels() const {
    std::map<std::string, std::string> models;
    std::size_t index = 0;
    for (const auto& definition : definitions()) {
        std::string identifier;
        std::string manufacturer;
        std::string model;
        const bool readable = definition.IsMap() &&
                              readScalar(definition, "identifier", identifier) &&
                              readScalar(definition, "manufacturer", manufacturer) &&
                              readScalar(definition, "model", model);
        if (!readable) {
            // One unreadable definition must not hide the others from the client.
            console::err("Supported models: " + catalogue::describeDefinition(definition, index) +
                         " left out: \"identifier\", \"manufacturer\" and \"model\" must be texts");
        } else {
            models.emplace(identifier, manufacturer + ", " + model);
        }
        ++index;
    }
    return models;
}

}  // namespace vantrel
