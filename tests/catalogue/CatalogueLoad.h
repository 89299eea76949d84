#pragma once

#include "catalogue/Catalogue.h"
#include "support/ConsoleLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

// One catalogue load from explicit folders, with what it wrote on the console.
struct CatalogueLoad {
    std::unique_ptr<catalogue::Catalogue> catalogue;  // null when the loading failed
    std::string error;                                // the failure's text
    std::vector<std::string> out;
    std::vector<std::string> err;
};

inline CatalogueLoad loadCatalogue(const std::vector<std::string>& definitionDirectories,
                                   const std::vector<std::string>& dataPointPlaces) {
    CatalogueLoad load;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        load.catalogue =
            std::make_unique<catalogue::Catalogue>(definitionDirectories, dataPointPlaces);
    } catch (const std::exception& e) {
        load.error = e.what();
    }
    load.out = splitLines(testing::internal::GetCapturedStdout());
    load.err = splitLines(testing::internal::GetCapturedStderr());
    return load;
}

// The query's result with what it wrote on standard error.
struct ModelsQuery {
    std::map<std::string, std::string> models;
    std::vector<std::string> err;
};

inline ModelsQuery queryModels(const catalogue::Catalogue& models) {
    ModelsQuery query;
    testing::internal::CaptureStderr();
    query.models = models.getSupportedModels();
    query.err = splitLines(testing::internal::GetCapturedStderr());
    return query;
}

}  // namespace vantrel::test
