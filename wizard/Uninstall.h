#pragma once
// Takes an install back out by its install.record: what set-up made and nobody changed goes,
// with the shortcuts and the record; what the user changed or added stays, with its folders.
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "wizard/InstallRecord.h"
#include "wizard/SetupLog.h"

struct TUninstallResult {
    // Absolute paths of what was removed.
    std::vector<std::string> Removed;
    // "path: why" for what stays on purpose: changed or added by the user, or a folder that
    // still holds such files.
    std::vector<std::string> Kept;
    // "path: cause" for what could not be removed.
    std::vector<std::string> Failed;
};

// The engine of the install runs (its program file is held open): the uninstall removes
// nothing.
class EEngineRunning : public Exception {
public:
    using Exception::Exception;
};

// What the uninstall of folder would remove and keep, without changing anything; raises
// Exception when folder holds no readable record.
TUninstallResult PlanUninstall(const std::string& folder);

// Removes the install in folder; raises Exception when folder holds no readable record, and
// EEngineRunning, before anything is removed, while its engine runs.
TUninstallResult Uninstall(const std::string& folder, const TSetupLog& log);
