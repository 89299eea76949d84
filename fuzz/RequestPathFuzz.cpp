// Random request bodies through the JSON-RPC protocol handler of the real Interfaces, on a
// connector of its own (no HTTP), with a small catalogue and a simulated line: every body gets
// a JSON-RPC 2.0 answer, or none when it is a notification, and nothing ends the process.
//
// In a body, "@SIM@" stands for the simulated line and "@NONE@" for a port that does not
// exist, so the seeds can name them. A body that names any other port with a '/' in it is
// passed over: a connection string opens and configures the file it names, and real
// terminals or devices of the machine that runs the fuzzer must not be touched.
#include <json/reader.h>
#include <json/value.h>
#include <jsonrpccpp/server/abstractserverconnector.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "link/PatternSearch.h"
#include "service/DeviceService.h"
#include "service/Interfaces.h"

namespace {

namespace fs = std::filesystem;

std::FILE* report = stderr;

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(report, "request path: %s %s\n", what, detail.c_str());
    std::fflush(report);
    std::abort();
}

// Keeps the last answer the protocol handler sent.
class CapturingConnector : public jsonrpc::AbstractServerConnector {
  public:
    bool StartListening() override { return true; }
    bool StopListening() override { return true; }
    bool SendResponse(const std::string& response, void*) override {
        answer = response;
        return true;
    }
    std::string answer;
};

struct World {
    std::string folder;
    std::string simPort;
    std::string missingPort;
    pid_t simulator = -1;
    std::unique_ptr<vantrel::DeviceService> service;
    std::unique_ptr<CapturingConnector> connector;
    std::unique_ptr<vantrel::Interfaces> server;
};

World* world = nullptr;

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) {
        fail("cannot write", path);
    }
}

// Every slave address answers, with the meter's and the inverter's registers, so that a
// mutated address costs a round trip instead of a response timeout.
std::string registerMap() {
    std::string map = "baud: 9600\ndevices:\n";
    for (int slave = 1; slave <= 247; ++slave) {
        map += "  - slave: " + std::to_string(slave) +
               "\n    registers:\n"
               "      0: \"VM\"\n"
               "      10: [7, 7]\n"
               "      100: [123, 0xFFFF, 1, 2, 83, 79, 76, 0xE9, 0, 0x4158]\n"
               "      300: [10, 20, 30]\n";
    }
    return map;
}

// One definition per kind of work: a meter found on the simulated line at one address, an
// inverter whose only port is missing, and a definition that lacks its scan keys.
std::string definitions(const World& w) {
    const std::string scan =
        "    baudRates: [9600]\n"
        "    parity: N\n"
        "    dataBits: 8\n"
        "    stopBits: 1\n"
        "    matchingReg: 0\n"
        "    matchingLength: 2\n";
    return "DeviceList:\n"
           "  - identifier: VM-3PH\n"
           "    manufacturer: Vantrel\n"
           "    model: Meter\n"
           "    dataPointList: meter\n"
           "    supportedInterfaces: [\"" +
           w.simPort +
           "\"]\n"
           "    slaveIdRange: [2, 2]\n"
           "    matchingValue: VM\n" +
           scan +
           "  - identifier: INV-1\n"
           "    manufacturer: Vantrel\n"
           "    model: VX\n"
           "    dataPointList: inverter\n"
           "    supportedInterfaces: [\"" +
           w.missingPort +
           "\"]\n"
           "    slaveIdRange: [1, 2]\n"
           "    matchingValue: IN\n" +
           scan +
           "  - identifier: BROKEN\n"
           "    manufacturer: Vantrel\n"
           "    model: Broken\n"
           "    dataPointList: broken\n";
}

const char* const kMeterList = R"(DataPoints:
  - start: 100
    end: 110
    fields:
      - type: uint16
        gain: 0.1
        mapping: {names: [voltage]}
      - type: int16
        gain: 1
        mapping: {names: [current]}
      - type: uint32
        gain: 1
        mapping: {names: [energy, energyTotal]}
      - type: string
        quantity: 6
        mapping: {names: [serial]}
  - start: 300
    end: 303
    fields:
      - type: sumint16
        address: [300, 301, 302]
        gain: 1
        mapping: {names: [total]}
)";

const char* const kInverterList = R"(DataPoints:
  - start: 10
    end: 12
    fields:
      - type: uint16
        gain: 1
        mapping: {names: [power]}
      - type: uint32
        address: 10
        unit: W
        gain: 1
        mapping: {write: exportLimit}
  - start: 20
    end: 23
    fields:
      - {type: uint16, address: 20, unit: percent, gain: 0.1, verify: true, mapping: {write: exportLimit}}
      - {type: uint16, address: 21, disableAtFull: true, mapping: {write: exportLimitEnable}}
      - {type: uint32, address: 22, gain: 0.001, defaultSeconds: 60, mapping: {write: exportLimitRevertSeconds}}
)";

// Keys that do not convert, so requests meet the catalogue error.
const char* const kBrokenList = R"(DataPoints:
  - start: 0
    end: abc
    fields:
      - type: uint16
        gain: x
        mapping: {names: [v], write: exportLimit}
)";

void stopSimulator() {
    if (world == nullptr || world->simulator <= 0) {
        return;
    }
    kill(world->simulator, SIGTERM);
    waitpid(world->simulator, nullptr, 0);
    world->simulator = -1;
    std::error_code ignored;
    fs::remove_all(world->folder, ignored);
}

// Starts the simulator and waits for its first line, written once the link exists.
void startSimulator(World& w) {
    writeFile(w.folder + "/map.yaml", registerMap());
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        fail("no pipe");
    }
    const pid_t child = fork();
    if (child < 0) {
        fail("no fork");
    }
    if (child == 0) {
        // The simulator must not outlive a fuzzer that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const std::string map = w.folder + "/map.yaml";
        execl(VANTREL_RTU_SIM, VANTREL_RTU_SIM, "--map", map.c_str(), "--link", w.simPort.c_str(),
              "--log", "/dev/null", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    w.simulator = child;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') {
    }
    close(pipeFds[0]);
    if (c != '\n' || !fs::exists(w.simPort)) {
        fail("the simulator did not start:", VANTREL_RTU_SIM);
    }
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Whether any text in the request names a port with a path other than the two given.
bool namesForeignPort(const Json::Value& value) {
    if (value.isString()) {
        const std::string text = value.asString();
        const auto port = vantrel::findTerminatedValue(text, "port=");
        return port && port->find('/') != std::string_view::npos && *port != world->simPort &&
               *port != world->missingPort;
    }
    if (value.isArray() || value.isObject()) {
        for (const auto& member : value) {
            if (namesForeignPort(member)) {
                return true;
            }
        }
    }
    return false;
}

bool isNotification(const Json::Value& request) {
    return request.isObject() && !request.isMember("id");
}

// A notification, or a batch of nothing else, is answered with nothing.
bool mayStaySilent(const Json::Value& request) {
    if (isNotification(request)) {
        return true;
    }
    if (!request.isArray() || request.empty()) {
        return false;
    }
    for (const auto& element : request) {
        if (!isNotification(element)) {
            return false;
        }
    }
    return true;
}

bool isAnswerObject(const Json::Value& answer) {
    if (!answer.isObject() || answer["jsonrpc"] != "2.0" || !answer.isMember("id")) {
        return false;
    }
    if (answer.isMember("result")) {
        return !answer.isMember("error");
    }
    const Json::Value& error = answer["error"];
    return error.isObject() && error["code"].isInt() && error["message"].isString();
}

void checkAnswer(const std::string& body, bool parsed, const Json::Value& request,
                 const std::string& answerText) {
    if (answerText.empty()) {
        if (!parsed || !mayStaySilent(request)) {
            fail("no answer to a request that is not a notification:", body);
        }
        return;
    }
    Json::Value answer;
    Json::Reader reader;
    if (!reader.parse(answerText, answer, false)) {
        fail("the answer is not JSON:", answerText);
    }
    bool valid = isAnswerObject(answer);
    if (answer.isArray()) {
        valid = !answer.empty();
        for (const auto& element : answer) {
            valid = valid && isAnswerObject(element);
        }
    }
    if (!valid) {
        fail("not a JSON-RPC 2.0 answer:", answerText);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/vantrel-request-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        fail("cannot make a temporary folder");
    }
    world = new World;
    world->folder = name;
    world->simPort = world->folder + "/ttySIM";
    world->missingPort = world->folder + "/no-such-tty";
    startSimulator(*world);
    std::atexit(stopSimulator);
    fs::create_directories(world->folder + "/devices.d");
    fs::create_directories(world->folder + "/datapoints.d");
    writeFile(world->folder + "/devices.d/fuzz.yaml", definitions(*world));
    writeFile(world->folder + "/datapoints.d/meter.yaml", kMeterList);
    writeFile(world->folder + "/datapoints.d/inverter.yaml", kInverterList);
    writeFile(world->folder + "/datapoints.d/broken.yaml", kBrokenList);
    // The console lines of the code under test go nowhere; libFuzzer and the sanitizers keep
    // their own handle on the descriptors.
    stdout = std::fopen("/dev/null", "w");
    stderr = std::fopen("/dev/null", "w");
    world->service = std::make_unique<vantrel::DeviceService>(
        std::vector<std::string>{world->folder + "/devices.d"},
        std::vector<std::string>{world->folder + "/datapoints.d/"});
    world->connector = std::make_unique<CapturingConnector>();
    world->server = std::make_unique<vantrel::Interfaces>(*world->connector, *world->service);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    body = replaceAll(replaceAll(body, "@SIM@", world->simPort), "@NONE@", world->missingPort);
    Json::Value request;
    bool parsed = false;
    try {
        Json::Reader reader;
        parsed = reader.parse(body, request, false);
    } catch (const std::exception&) {
        // The same reader raises instead of failing on some bodies; the handler must cope.
    }
    if (parsed && namesForeignPort(request)) {
        return 0;
    }
    world->connector->answer.clear();
    try {
        world->connector->OnRequest(body, nullptr);
    } catch (const std::exception& e) {
        fail("the protocol handler raised:", e.what());
    } catch (...) {
        fail("the protocol handler raised something that is not a std::exception");
    }
    checkAnswer(body, parsed, request, world->connector->answer);
    return 0;
}
