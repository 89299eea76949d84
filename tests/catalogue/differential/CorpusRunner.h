#pragma once

#include "catalogue/differential/CaseGenerator.h"
#include "catalogue/differential/ConsoleCapture.h"
#include "support/ModbusTcpSlave.h"
#include "support/TempDir.h"

#include <cstdint>
#include <string>

namespace vantrel::test::differential {

class CatalogueUnderTest;

// The corpus: 100 chunks of 1000 cases; each chunk loads two catalogues of 500 definitions.
inline constexpr int kChunks = 100;
inline constexpr uint64_t kCasesPerChunk = 1000;
inline constexpr uint64_t kCasesPerCatalogue = 500;

// FNV-1a, 64 bits: the digest of a chunk's text.
uint64_t fnv1a64(const std::string& text);

// Runs the cases against the catalogue under test and writes down everything a client and an
// operator would see: each request's result or error object, its console lines, and every
// request the device served; the loading's console lines once per catalogue. The temporary
// folder and the device's port are replaced by "<dir>" and "<port>", so the text does not
// depend on the run.
class CorpusRunner {
  public:
    CorpusRunner();

    // The text of chunk `chunk`. `dump`, when given, receives each case's input and that text.
    std::string runChunk(int chunk, std::string* dump);

  private:
    std::string runCatalogue(uint64_t first, std::string* dump);
    std::string runCase(const CatalogueUnderTest& catalogue, const DifferentialCase& c);
    void prepareDevice(const DifferentialCase& c);

    ModbusTcpSlave device_;
    TempDir scratch_;
    ConsoleCapture capture_;
};

}  // namespace vantrel::test::differential
