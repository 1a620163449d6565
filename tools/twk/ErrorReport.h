#pragma once
// How twk tells a failure on standard error: "twk COMMAND: FILE: cause", the entry named
// after the file where one is at fault. The code of the failing site (the engine's raise code,
// a socket error number) shows only with --verbose, which every archive command takes.
#include <string>

#include "platform/Exception.h"

class EQRException;

// --verbose: failures show their codes too.
void SetVerboseReports(bool verbose);
bool VerboseReports();

// "FILE: ENTRY: cause", and with --verbose " (CODE)" after it; the parts that are empty left
// out. entry names the entry being worked on, told when the failure names no file of its own.
std::string ToldFailure(const Exception& failure, const std::string& entry = {});

// Writes "twk COMMAND: " and ToldFailure to standard error.
void ReportFailure(const char* commandName, const Exception& failure,
                   const std::string& entry = {});
