/*
 * Turns one catalogue definition into scan passes, and a later find back into a JSON element.
 * planDefinition() builds one candidate from the definition's probe, and passOf() copies it into
 * each pass with that pass's port, line and address range. The caller shares one LineNames across
 * definitions, so a port's line name is worked out once. The slave address stays open until
 * findElement() gets it.
 */
#include "discovery/DefinitionScan.h"

#include "common/Console.h"
#include "common/RequestErrors.h"
#include "link/ConnectionParams.h"
#include "link/LineLock.h"
#include "link/TcpEndpoint.h"

namespace vantrel::discovery {
namespace {

// The candidate of every probe of the definition; port, baud and address are set per pass.
ConnectionParams candidateOf(const catalogue::ProbeRecord& probe, const std::string& identifier) {
    ConnectionParams candidate;
    candidate.identifier = identifier;
    candidate.parity = probe.parity;
    candidate.data = probe.data;
    candidate.stop = probe.stop;
    candidate.matchingReg = probe.matchingReg;
    candidate.matchingLength = probe.matchingLength;
    candidate.matchingValue = probe.matchingValue;
    candidate.matchingWords = probe.matchingWords;
    candidate.matchingInput = probe.matchingInput;
    candidate.matchingPacked = probe.matchingPacked;
    candidate.matchingOffset = probe.matchingOffset;
    return candidate;
}

ScanPass passOf(const ConnectionParams& candidate, const catalogue::PassRecord& record,
                const catalogue::ScanRecord& scan, LineNames& lines) {
    ScanPass pass;
    pass.candidate = candidate;
    pass.candidate.port = record.port;
    // A TCP pass sets no baud rate and takes its line key from host and TCP port; a serial pass
    // takes it from the port's canonical line.
    if (record.endpoint) {
        pass.candidate.scheme = kTcpScheme;
        pass.candidate.host = record.host;
        pass.candidate.tcpPort = record.tcpPort;
        pass.line = describeEndpoint({record.host, record.tcpPort});
    } else {
        pass.candidate.baud = record.baud;
        pass.line = lines.of(record.port);
    }
    pass.first = record.first;
    pass.last = record.last;
    pass.manufacturer = scan.manufacturer;
    pass.model = scan.model;
    pass.sunspec = scan.sunspec;
    return pass;
}

}  // namespace

const std::string& LineNames::of(const std::string& port) {
    const auto found = lines_.find(port);
    if (found != lines_.end()) {
        return found->second;
    }
    // Later inserts do not invalidate the returned reference, as an unordered_map keeps its
    // elements in place even when it rehashes.
    return lines_.emplace(port, LineLock::canonicalLine(port)).first->second;
}

void planDefinition(const catalogue::DefinitionRecord& definition, const std::string& identifier,
                    LineNames& lines, ScanPlan& plan) {
    const catalogue::ScanRecord& scan = definition.scan;
    if (definition.notice()) {
        console::err(*definition.notice());
    }
    if (!scan.passes.empty()) {
        const ConnectionParams candidate = candidateOf(scan.probe, identifier);
        for (const auto& record : scan.passes) {
            plan.passes.push_back(passOf(candidate, record, scan, lines));
            // Both ends of the range count: first 1 and last 247 add 247 probes.
            plan.probesTotal += plan.passes.back().probes();
        }
    }
    // Thrown only after the passes are appended: the planners catch it into the plan's error, and
    // the passes already in the plan are still scanned.
    if (definition.scanError()) {
        throw CatalogueError(*definition.scanError());
    }
}

Json::Value findElement(const ScanPass& pass, int32_t address) {
    // The address goes into a copy, so the pass can serve further finds.
    ConnectionParams candidate = pass.candidate;
    candidate.slaveid = address;
    Json::Value element(Json::objectValue);
    element["connectionParams"] = formatConnectionParams(candidate);
    // value() throws std::bad_optional_access when the text is absent.
    element["manufacturer"] = pass.manufacturer.value();
    element["model"] = pass.model.value();
    element["interface"] = candidate.port;
    element["slaveId"] = candidate.slaveid;
    return element;
}

}  // namespace vantrel::discovery
