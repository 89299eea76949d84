#pragma once

#include "support/ConsoleLines.h"
#include "support/HttpClient.h"
#include "support/Isolation.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

// A test that runs the real service: a fresh working folder that the test fills with
// "devices.d/..." and "datapoints.d/..." files, then start(). Skips when the process has no
// namespaces of its own (port 8383 and the absolute folders would not be the test's).
class ServiceFixture : public testing::Test {
  protected:
    // A fixture deriving from this one calls it first and returns if IsSkipped().
    void SetUp() override;

    // Writes workDir/relative and returns its path.
    std::string writeFile(const std::string& relative, const std::string& content);
    // Writes "devices.d/<fileName>".
    std::string writeDefinitions(const std::string& fileName, const std::string& yaml);
    // Writes "datapoints.d/<listName>.yaml".
    std::string writeDataPointList(const std::string& listName, const std::string& yaml);

    // Starts the service in the working folder and waits for "Server started successfully";
    // the test fails (fatally) if it does not come.
    ServiceProcess& start(std::vector<std::string> args = {});
    // Starts it without waiting (for start-ups that are meant to fail).
    ServiceProcess& launch(std::vector<std::string> args = {});
    ServiceProcess& service() { return *service_; }
    // The binary that start() and launch() run from now on (by default the service's).
    void useServiceBinary(const std::string& binary) { binary_ = binary; }

    const std::string& workDir() const { return work_.path(); }

  private:
    TempDir work_;
    std::string binary_ = VANTREL_SERVICE_BINARY;
    std::unique_ptr<ServiceProcess> service_;
};

// A "DeviceList" file text with one entry per (identifier, manufacturer, model, list).
struct DefinitionText {
    std::string identifier;
    std::string manufacturer;
    std::string model;
    std::string dataPointList;
};
std::string deviceListYaml(const std::vector<DefinitionText>& definitions);

// A small datapoint list text: one block of one uint16 field named "value" at register 0.
std::string minimalDataPointListYaml();

// A datapoint list text of one block of the ten registers 100 to 109, in nine fields of the
// common types, as one read of a meter takes them.
const char* oneBlockOfTenRegistersYaml();

// A datapoint list text of ten blocks of ten "uint16" fields (parsed, about half a megabyte of
// yaml-cpp nodes).
std::string tenBlocksOfTenFieldsYaml();

// A definition file of `count` definitions with every key a discovery needs, as an integrator
// writes them (parsed, some fifteen yaml-cpp nodes each); definition i names the datapoint list
// `listOf(i)`.
std::string discoverableDefinitions(int count, const std::function<std::string(int)>& listOf);

}  // namespace vantrel::test
