#include "discovery/ScanPlan.h"

#include "catalogue/Catalogue.h"
#include "common/RequestErrors.h"
#include "discovery/DefinitionScan.h"

namespace vantrel::discovery {
namespace {

// Every definition with the identifier is scanned, in catalogue order: a model may be
// described more than once, with other ports or settings. The search reads every definition's
// identifier in turn, so it ends at the first that does not read, after the definitions of the
// identifier that stand before it.
void planIdentifier(const catalogue::Catalogue& models, const std::string& identifier,
                    LineNames& lines, ScanPlan& plan) {
    const auto unreadable = models.firstUnreadableIdentifier();
    for (const std::size_t index : models.definitionsWith(identifier)) {
        if (unreadable && index > *unreadable) {
            break;
        }
        planDefinition(models.definitions()[index], identifier, lines, plan);
    }
    if (unreadable) {
        throw CatalogueError(models.definitions()[*unreadable].identifierError());
    }
}

// Each definition's identifier runs its own discovery into the one plan; identifiers are
// not made unique first, so a shared identifier scans its definitions once per bearer.
void planEveryIdentifier(const catalogue::Catalogue& models, LineNames& lines, ScanPlan& plan) {
    for (const auto& definition : models.definitions()) {
        if (!definition.identifier) {
            throw CatalogueError(definition.identifierError());
        }
        planIdentifier(models, *definition.identifier, lines, plan);
    }
}

}  // namespace

ScanPlan planDevices(const catalogue::Catalogue& models, const std::string& identifier,
                     SunSpecChainCache* chains) {
    ScanPlan plan;
    plan.chains = chains;
    LineNames lines;
    try {
        planIdentifier(models, identifier, lines, plan);
    } catch (...) {
        plan.error = std::current_exception();
    }
    return plan;
}

ScanPlan planAllDevices(const catalogue::Catalogue& models, SunSpecChainCache* chains) {
    ScanPlan plan;
    plan.chains = chains;
    LineNames lines;
    try {
        planEveryIdentifier(models, lines, plan);
    } catch (...) {
        plan.error = std::current_exception();
    }
    return plan;
}

}  // namespace vantrel::discovery
