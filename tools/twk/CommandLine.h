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
    // A switch takes no value: Take gets nullptr.
    bool IsSwitch = false;
};

// Splits the arguments into options, each followed by its value, and operands. "--" ends the
// options; before it, any other word starting with '-' ("-" alone is an operand) must be one
// of them. False on a usage error.
bool SplitArguments(int argc, char** argv, const std::vector<TOptionSpec>& options,
                    std::vector<std::string>& operands);

// The "--repair" switch of list, test and extract.
TOptionSpec RepairSwitch(bool& repair);

// With repair set the archive's directory is rebuilt from its local headers when it cannot be
// read, and a warning on standard error says so with the count of entries recovered.
void UseRepairOnOpen(TQRBaseArchiver& archiver, bool repair);

// The bytes the cipher takes for a password typed in UTF-8: its Windows-1252 bytes (whose
// UTF-8 form the engine tries too when they fail); a password Windows-1252 cannot hold goes in
// as the UTF-8 bytes typed, so that create and extract agree on it.
std::string CipherPassword(const std::string& typed);

// Standard input is a terminal someone can answer on.
bool InputIsTerminal();
// Writes prompt to standard error and reads one line from standard input (the line end not
// kept), not echoed when hidden is set. False at the end of input.
bool AskLine(const std::string& prompt, std::string& answer, bool hidden = false);

// Reports every failed entry as "twk: ARCHIVE: NAME: cause" (or the file at fault in place of
// both), passes it over and sets anyFailed, which must outlive the archiver's runs.
void ReportFailures(TQRBaseArchiver& archiver, bool& anyFailed);

// A folder given where an archive belongs is named as such (the engine would only find it
// unreadable); true when it was.
bool RefuseFolderAsArchive(const std::string& archiveName);

// The native code of "<cause> while writing <archive>": the archive itself cannot be written.
constexpr int kArchiveWriteError = 67;

// Opens the archive for writing (a new one when create is set, else the existing one) and runs
// step for every operand in one update transaction, which the end commits into a new file that
// replaces the archive only when complete. With allOrNothing any entry's failure keeps the old
// archive (or writes none). Returns the exit status: 0 when every entry went well, 1 when any
// failed or the archive could not be written (it is then as it was).
int RunUpdate(TQuarrier& archiver, const std::string& archiveName, bool create,
              const std::vector<std::string>& operands,
              const std::function<void(const std::string& operand)>& step,
              bool allOrNothing = false);
