#include "discovery/ScanPlan.h"

#include "catalogue/DeviceService.h"
#include "discovery/DefinitionScan.h"

namespace vantrel::discovery {
namespace {

// Every definition with the identifier is scanned, in catalogue order: a model may be
// described more than once, with other ports or settings.
void planIdentifier(const YAML::Node& definitions, const std::string& identifier, ScanPlan& plan) {
    std::size_t index = 0;
    for (const auto& definition : definitions) {
        if (definitionIdentifier(definition, index) == identifier) {
            planDefinition(definition, index, identifier, plan);
        }
        ++index;
    }
}

// Each definition's identifier runs its own discovery into the one plan; identifiers are
// not made unique first, so a shared identifier scans its definitions once per bearer.
void planEveryIdentifier(const YAML::Node& definitions, ScanPlan& plan) {
    std::size_t index = 0;
    for (const auto& definition : definitions) {
        planIdentifier(definitions, definitionIdentifier(definition, index), plan);
        ++index;
    }
}

}  // namespace

ScanPlan planDevices(const DeviceService& service, const std::string& identifier) {
    ScanPlan plan;
    try {
        service.withDefinitions(
            [&](const YAML::Node& definitions) { planIdentifier(definitions, identifier, plan); });
    } catch (...) {
        plan.error = std::current_exception();
    }
    return plan;
}

ScanPlan planAllDevices(const DeviceService& service) {
    ScanPlan plan;
    try {
        service.withDefinitions(
            [&](const YAML::Node& definitions) { planEveryIdentifier(definitions, plan); });
    } catch (...) {
        plan.error = std::current_exception();
    }
    return plan;
}

}  // namespace vantrel::discovery
