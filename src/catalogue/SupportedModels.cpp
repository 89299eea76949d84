#include "catalogue/Catalogue.h"
#include "common/Console.h"

namespace vantrel::catalogue {
namespace {

// "definition 3 (identifier \"M1\")", as the line that leaves a definition out names it.
std::string describe(const DefinitionRecord& definition) {
    std::string text = "definition " + std::to_string(definition.index);
    if (definition.identifier) {
        text += " (identifier \"" + *definition.identifier + "\")";
    }
    return text;
}

}  // namespace

// One pass over the records; a definition whose three texts do not read is told of on every
// query, as the client asks again, and one unreadable definition must not hide the others.
std::map<std::string, std::string> Catalogue::getSupportedModels() const {
    std::map<std::string, std::string> models;
    for (const DefinitionRecord& definition : definitions_) {
        const ScanRecord& scan = definition.scan;
        if (!definition.identifier || !scan.manufacturer || !scan.model) {
            console::err("Supported models: " + describe(definition) +
                         " left out: \"identifier\", \"manufacturer\" and \"model\" must be texts");
        } else {
            models.emplace(*definition.identifier, *scan.manufacturer + ", " + *scan.model);
        }
    }
    return models;
}

}  // namespace vantrel::catalogue
