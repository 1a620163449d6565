#pragma once
// How twk tells a failure on standard error: "twk: FILE: cause", the entry named after the
// archive where one is at fault ("twk: ARCHIVE: ENTRY: cause"). The code of the failing site
// (the engine's raise code) shows only with --verbose, which every archive command takes.
#include <string>

#include "archive/QRCode.h"
#include "platform/Exception.h"

// --verbose: failures show their codes too.
void SetVerboseReports(bool verbose);
bool VerboseReports();

// Writes "twk: FILE: text" to standard error, "twk: text" when file is empty.
void Say(const std::string& file, const std::string& text);

// Say, with --verbose the engine's code for the same failure after the text.
void SayCoded(const std::string& file, const std::string& text, QRCode code);

// "FILE: ENTRY: cause", and with --verbose " (CODE)" after it; the parts that are empty left
// out. archive names the file when the failure names none of its own or names the entry being
// worked on (entry) as its file. A cause the engine gives without the system's reason (a
// source that does not open, a folder that cannot be made) gets it when it can still be told.
std::string ToldFailure(const Exception& failure, const std::string& archive = {},
                        const std::string& entry = {});

// Writes "twk: " and ToldFailure to standard error.
void ReportFailure(const Exception& failure, const std::string& archive = {},
                   const std::string& entry = {});

// Flushes standard output: 0, or 1 after telling why it could not be written (a full disk, a
// closed pipe).
int FinishStandardOutput();

// The system's reason why path cannot be opened for reading; empty when it opens now.
std::string UnreadableReason(const std::string& path);
