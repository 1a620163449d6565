#pragma once
// What the archive commands of twk share: splitting their arguments into options and operands,
// reporting failed entries on standard error, and the update run of create, add and delete.
#include <functional>
#include <string>
#include <vector>

#include "archive/TQuarrier.h"

// An option word and what it does with the value that follows it; false rejects the value.
struct TOptionSpec {
    const char* Name;
    std::function<bool(const char* value)> Take;
};

// Splits the arguments into options, each followed by its value, and operands. "--" ends the
// options; before it, any other word starting with '-' ("-" alone is an operand) must be one
// of them. False on a usage error.
bool SplitArguments(int argc, char** argv, const std::vector<TOptionSpec>& options,
                    std::vector<std::string>& operands);

// Reports every failed entry as "twk COMMAND: NAME: MESSAGE", passes it over and sets
// anyFailed, which must outlive the archiver's runs.
void ReportFailures(TQRBaseArchiver& archiver, const char* commandName, bool& anyFailed);

// Opens the archive for writing (a new one when create is set, else the existing one) and runs
// step for every operand in one update transaction, which the end commits. Returns the exit
// status: 0 when every entry went well, 1 when any failed or the archive could not be written.
int RunUpdate(TQuarrier& archiver, const std::string& archiveName, bool create,
              const char* commandName, const std::vector<std::string>& operands,
              const std::function<void(const std::string& operand)>& step);
