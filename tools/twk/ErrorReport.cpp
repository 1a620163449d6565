#include "tools/twk/ErrorReport.h"

#include <cstdio>

#include "platform/Console.h"

namespace {

bool gVerbose = false;

} // namespace

void SetVerboseReports(bool verbose) {
    gVerbose = verbose;
}

bool VerboseReports() {
    return gVerbose;
}

std::string ToldFailure(const Exception& failure, const std::string& entry) {
    std::string told;
    const auto add = [&told](const std::string& part) {
        if (!part.empty()) told += part + ": ";
    };
    add(failure.File());
    // An entry of the failure's own is the one at fault; else the one being worked on, when
    // no file is named that would be at fault instead.
    add(!failure.Entry().empty() ? failure.Entry() : failure.File().empty() ? entry : "");
    told += failure.Cause();
    if (gVerbose && !failure.CodeText().empty()) told += " (" + failure.CodeText() + ")";
    return told;
}

void ReportFailure(const char* commandName, const Exception& failure, const std::string& entry) {
    PrintConsoleText(stderr, "twk %s: %s\n", commandName, ToldFailure(failure, entry).c_str());
}
