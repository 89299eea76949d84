#pragma once

// The fixed console texts of the service. Code and tests share them so a changed word shows
// up in both at once.
namespace vantrel::text {

inline constexpr const char* kPathFound = "Path found: ";
inline constexpr const char* kLoadingFilename = "Loading Filename: ";
inline constexpr const char* kLoadedFilename = "Loaded Filename: ";
inline constexpr const char* kUnableToFindDataPointList = "Unable to find datapoint list: ";
inline constexpr const char* kServerStarted = "Server started successfully";
inline constexpr const char* kServerStartError = "Error starting Server";
// After kServerStartError on standard error, followed by why: "port 8383: Address already in
// use".
inline constexpr const char* kStartFailurePort = "port ";
// A command line argument other than --help and --version, followed by the argument; the
// service starts as it would without it.
inline constexpr const char* kArgumentIgnored = "warning: argument ignored: ";
// At start, when no folder holds a device definition, followed by the folders read.
inline constexpr const char* kEmptyCatalogue =
    "warning: the catalogue is empty: no device definition in ";
// After SIGTERM or SIGINT, once every request that was running has been answered.
inline constexpr const char* kServerStopped = "Server stopped";
// After SIGTERM or SIGINT, when requests still ran at the end of the stop's time limit.
inline constexpr const char* kServerStopCutShort =
    "Server stopped before every request was answered";
inline constexpr const char* kContextFailed = "Unable to create the libmodbus context";
inline constexpr const char* kConnectionFailed = "Connection failed: ";
// The reason after kConnectionFailed for a port that is no serial line, followed by what it is.
inline constexpr const char* kNotSerialLine = "Not a serial line: ";
// Followed by tcp://HOST:PORT: a request named a Modbus TCP endpoint that no definition lists,
// and no connection was made.
inline constexpr const char* kEndpointNotListed = "Endpoint not in the catalogue: ";
// Followed by how many console lines were dropped while the output took none.
inline constexpr const char* kConsoleLinesDropped = "Console lines dropped, output stalled: ";
inline constexpr const char* kNotification = "server received some Notification";
inline constexpr const char* kUnknownIdentifier = "Unable to find device with identifier: ";
inline constexpr const char* kUnknownType = "Unknown type: ";
// Followed by the unit text of an export limit register that is neither "percent" nor "W".
inline constexpr const char* kUnknownUnit = "Unknown unit: ";
// Followed by the list and block, and why the block is not read.
inline constexpr const char* kInvalidBlock = "Register block not read: ";
// Followed by the list, block and field, and the registers it would need.
inline constexpr const char* kFieldOutsideBlock = "Field outside its register block: ";
// Followed by the list, block and field whose "scaleFactor" names no field of its block.
inline constexpr const char* kUnknownScaleFactor = "Scale factor not found: ";
// Followed by "model M, slave S, line L (why)": a model block whose model the device does not
// have where its chain says, nor after the chain was walked again.
inline constexpr const char* kSunSpecModelNotFound = "SunSpec model not found: ";

// One discovery pass (a definition at one port and baud rate over its address range), each
// followed by "<identifier> on <port> at <baud> baud, addresses <first> to <last>", or for a
// TCP endpoint "<identifier> on tcp://<host>:<port>, unit ids <first> to <last>"; the end
// and stop lines add ", <n> found, <seconds> s".
inline constexpr const char* kDiscoveryPassStarted = "Discovery pass started: ";
inline constexpr const char* kDiscoveryPassEnded = "Discovery pass ended: ";
// A pass left before its last address: its scan was cancelled or failed.
inline constexpr const char* kDiscoveryPassStopped = "Discovery pass stopped: ";

}  // namespace vantrel::text
