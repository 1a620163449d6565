#pragma once
// The record of one set-up run for whoever has to find out later what went wrong: each step,
// URL, byte count, signature result and failure with its native code, one time-stamped line
// each, appended to a file that earlier runs may have started.
#include <string>

class TSetupLog {
public:
    // $XDG_STATE_HOME/Brindle/Tarnwick Setup/setup.log (~/.local/state/... by default); on
    // Windows in the user's local application data folder.
    static std::string DefaultFileName();

    explicit TSetupLog(std::string fileName = DefaultFileName());

    // Appends "YYYY-MM-DD HH:MM:SS  text" and a line end. The log must never stop the set-up:
    // a failure to write it is passed over.
    void Write(const std::string& text) const;

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
};
