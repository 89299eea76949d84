/*
 * Turns a chunk number into a text that records how the catalogue answers that chunk's cases.
 * runChunk goes through the chunk catalogue by catalogue; runCatalogue writes the definitions and
 * lists to a fresh folder, loads them under capture and passes each case to runCase. There the
 * shared device is set up once and each request goes through record, which adds its console lines
 * and the device's log. Device and capture are shared by all cases, so cases must run one after
 * another.
 */
#include "catalogue/differential/CorpusRunner.h"

#include "catalogue/differential/CatalogueUnderTest.h"
#include "service/RequestBoundary.h"

#include <json/writer.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace vantrel::test::differential {
namespace {

// One line per value, with 17 significant digits, enough to tell any two different doubles apart.
std::string compact(const Json::Value& value) {
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder made;
        made["indentation"] = "";
        made["useSpecialFloats"] = true;  // NaN and infinity apart from null
        made["precision"] = 17;
        return made;
    }();
    return Json::writeString(builder, value);
}

// The search goes on behind the inserted text, so a `to` that contains `from` cannot loop forever.
// `from` must not be empty.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string linesText(const ConsoleCapture::Lines& lines) {
    std::string text;
    for (const std::string& line : lines.out) text += "out " + line + "\n";
    for (const std::string& line : lines.err) text += "err " + line + "\n";
    return text;
}

std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// One request: its result, or the error object it would be answered with; then its console
// lines and the requests the device served for it.
std::string record(const std::string& title, const std::string& procedure, ConsoleCapture& capture,
                   ModbusTcpSlave& device, const std::function<void(Json::Value&)>& call) {
    // Declared outside the call so that whatever the request filled in before it threw still
    // reaches errorObject.
    Json::Value result;
    std::exception_ptr error;
    const ConsoleCapture::Lines lines = capture.run([&] {
        // Caught inside the captured work: if it left capture.run, that would rethrow and the
        // console lines of the failed request would be lost.
        try {
            call(result);
        } catch (...) {
            error = std::current_exception();
        }
    });
    std::string text = "> " + title + "\n";
    text += error ? "error " + compact(errorObject(procedure, result, error)) + "\n"
                  : "result " + compact(result) + "\n";
    text += linesText(lines);
    for (const std::string& line : device.takeLog()) text += "bus " + line + "\n";
    return text;
}

// Case i is device "dev<i>" with list "list<i>", so the listName that generateCase gives must
// match, or the definition points to a list file that was not written. All devices share one
// endpoint and unit 1.
std::string definitionsText(uint64_t first, uint64_t count, const std::string& endpoint) {
    std::string text = "DeviceList:\n";
    for (uint64_t i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        text += "  - identifier: dev" + n + "\n    manufacturer: Differential\n    model: M" + n +
                "\n    dataPointList: list" + n + "\n    supportedInterfaces: [\"" + endpoint +
                "\"]\n    slaveIdRange: [1, 1]\n    matchingReg: 0\n" +
                "    matchingLength: 1\n    matchingValue: \"\"\n";
    }
    return text;
}

std::string wordsText(const std::vector<uint16_t>& words) {
    std::string text;
    for (const uint16_t word : words) text += " " + std::to_string(word);
    return text;
}

std::string inputText(const DifferentialCase& c) {
    std::string text = "== case " + std::to_string(c.index) + " (defect: " + c.defect + ")\n";
    text += "-- " + c.listName + ".yaml\n" + c.listText;
    text += "-- registers\n";
    for (const auto& segment : c.registers.segments) {
        text += std::string(segment.input ? "input " : "holding ") +
                std::to_string(segment.address) + ":" + wordsText(segment.words) + "\n";
    }
    for (const int address : c.registers.failing)
        text += "failing " + std::to_string(address) + "\n";
    for (const int address : c.registers.ignoring) {
        text += "ignoring writes " + std::to_string(address) + "\n";
    }
    return text + "-- outputs\n";
}

std::string limitTitle(const LimitCall& call) {
    return "setExportLimit value=" + std::to_string(call.value) +
           " nominalPower=" + std::to_string(call.nominalPower) +
           " revertSeconds=" + (call.revertSeconds ? std::to_string(*call.revertSeconds) : "none") +
           " details=" + (call.details ? "true" : "false");
}

}  // namespace

// The cast matters where char is signed: a byte such as 0xE9 would be sign-extended and flip the
// upper 56 bits of the hash too. An empty text yields the start value.
uint64_t fnv1a64(const std::string& text) {
    uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

// capture_ opens its files in the folder of scratch_, so scratch_ must stay declared before it.
CorpusRunner::CorpusRunner() : capture_(scratch_.path()) {}

std::string CorpusRunner::runChunk(int chunk, std::string* dump) {
    std::string text;
    // Chunk 3 starts at case 3000 and loads catalogues at 3000 and 3500. The case number alone
    // decides the input, so a chunk can be run by itself.
    const uint64_t first = static_cast<uint64_t>(chunk) * kCasesPerChunk;
    for (uint64_t at = first; at < first + kCasesPerChunk; at += kCasesPerCatalogue) {
        text += runCatalogue(at, dump);
    }
    return text;
}

std::string CorpusRunner::runCatalogue(uint64_t first, std::string* dump) {
    const TempDir folder;
    folder.write("devices.d/devices.yaml",
                 definitionsText(first, kCasesPerCatalogue, device_.interfaceName()));
    std::vector<DifferentialCase> cases;
    for (uint64_t i = first; i < first + kCasesPerCatalogue; ++i) {
        cases.push_back(generateCase(i));
        folder.write("datapoints.d/" + cases.back().listName + ".yaml", cases.back().listText);
    }
    std::unique_ptr<CatalogueUnderTest> catalogue;
    std::exception_ptr failure;
    const ConsoleCapture::Lines lines = capture_.run([&] {
        // A failed load is part of the record: it is kept here so that the lines written before it
        // are still returned.
        try {
            catalogue = std::make_unique<CatalogueUnderTest>(folder.path() + "/devices.d",
                                                             folder.path() + "/datapoints.d/");
        } catch (...) {
            failure = std::current_exception();
        }
    });
    const std::string port = "127.0.0.1:" + std::to_string(device_.port());
    // The port is replaced only together with its host, so a register value that happens to equal
    // the port number stays as it is.
    const auto anonymous = [&](std::string text) {
        replaceAll(text, folder.path(), "<dir>");
        replaceAll(text, port, "127.0.0.1:<port>");
        return text;
    };
    std::string text =
        anonymous("# catalogue of cases " + std::to_string(first) + " to " +
                  std::to_string(first + kCasesPerCatalogue - 1) + "\n" + linesText(lines) +
                  (failure ? "load error " + messageOf(failure) + "\n" : ""));
    if (dump != nullptr) *dump += text;
    // After a failed load `catalogue` is null and each case adds just its "# case" line, which
    // keeps the text aligned by case.
    for (const DifferentialCase& c : cases) {
        const std::string output = anonymous(
            catalogue ? runCase(*catalogue, c) : "# case " + std::to_string(c.index) + "\n");
        text += output;
        // The input goes to the dump alone; the returned text, and so its digest, holds outputs
        // only.
        if (dump != nullptr) *dump += inputText(c) + output;
    }
    return text;
}

void CorpusRunner::prepareDevice(const DifferentialCase& c) {
    // Comes first, so that registers and faults set for the previous case do not carry over into
    // this one.
    device_.reset();
    for (const auto& segment : c.registers.segments) {
        if (segment.input) {
            device_.setInput(segment.address, segment.words);
        } else {
            device_.setHolding(segment.address, segment.words);
        }
    }
    for (const int address : c.registers.failing) device_.failAt(address);
    for (const int address : c.registers.ignoring) device_.ignoreWritesAt(address);
}

// The device is prepared once for all requests of the case. setExportLimit comes last because its
// writes may change registers that the two reads would otherwise return. A case without a limit
// has three records, one with a limit four.
std::string CorpusRunner::runCase(const CatalogueUnderTest& catalogue, const DifferentialCase& c) {
    prepareDevice(c);
    const int port = device_.port();
    const std::string& id = c.identifier;
    std::string text = "# case " + std::to_string(c.index) + "\n";
    text += record("getDataPointList", "getDataPointList", capture_, device_,
                   [&](Json::Value& result) { catalogue.getDataPointList(id, result); });
    text +=
        record("getCurrentData block=-1 details=true", "getCurrentData", capture_, device_,
               [&](Json::Value& result) { catalogue.getCurrentData(result, id, port, -1, true); });
    text += record(
        "getCurrentData block=" + std::to_string(c.block), "getCurrentData", capture_, device_,
        [&](Json::Value& result) { catalogue.getCurrentData(result, id, port, c.block, false); });
    if (c.limit) {
        text += record(
            limitTitle(*c.limit), "setExportLimit", capture_, device_,
            [&](Json::Value& result) { catalogue.setExportLimit(result, id, port, *c.limit); });
    }
    return text;
}

}  // namespace vantrel::test::differential
