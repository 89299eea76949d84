/*
 * Writes answers to standard output and problems to standard error, flushing each at once. Text is
 * written by its length, so a percent sign in it is not read as a format.
 */
#include "CtlOutput.h"

#include <json/writer.h>

#include <cstdio>

namespace vantrel::ctl {

void printText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void printJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    printText(Json::writeString(writer, value) + "\n");
}

void printProblem(const std::string& message) {
    const std::string line = "vantrel-ctl: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vantrel::ctl
