#pragma once
// Where the set-up finds its settings, first that is there: the file $TARNWICK_SETUP_CONF
// names, setup.conf beside the program, the settings stamped into the program itself
// (wizard/SetupTrailer.h). And the stamping: --make-setup.
#include <optional>
#include <string>

#include "platform/Settings.h"
#include "wizard/SetupTrailer.h"

struct TSettingsSource {
    TSetupSettings Settings;
    // Where they came from, in a message's words: a file, or "the settings inside PROGRAM".
    std::string Origin;
    // The log's line about it, with the version and what took precedence over what.
    std::string LogLine;
};

// The settings of this run, from the first source that is there. Raises Exception
// (ESettingsError, ETrailerError) naming the file at fault; without any source, the missing
// setup.conf beside the program. Later calls of SettingsOrigin() name the source.
TSettingsSource LoadSetupSettings();
// The same with the places given: confFile is what SetupConfFileName() gives (the variable's
// file, or setup.conf beside the program), besideFile setup.conf beside program.
TSettingsSource LoadSetupSettingsFrom(const std::string& confFile, const std::string& besideFile,
                                      const std::string& program);

// The source of the settings loaded last, for messages; SetupConfFileName() before any.
std::string SettingsOrigin();

// The trailer of a program file; nothing when it carries none. Raises ETrailerError for a
// damaged or foreign one, Exception when the file cannot be read.
std::optional<TSetupTrailer> ReadProgramTrailer(const std::string& program);

// Writes output (atomically, executable): a copy of program, without any settings it carried,
// with conf's settings and the certificate authority its ca_file names appended. The settings
// must hold every key the set-up needs. Raises Exception naming the file at fault.
void MakeSetupProgram(const std::string& conf, const std::string& program,
                      const std::string& output);
