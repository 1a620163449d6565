#pragma once
// The base of this system's exceptions. A failure keeps its parts: the cause in a user's
// words, the file it concerns (and the entry inside it at fault), and a code naming the
// failing site. Message is the whole text composed from them, which what() returns; code that
// needs to know what failed reads the parts, never the text.
#include <exception>
#include <string>
#include <utility>

// The parts a failure is told by; any of them may be empty.
struct TErrorParts {
    std::string Cause; // what went wrong, in a user's words, without file or code
    std::string File;  // the file (or folder) concerned
    std::string Entry; // the entry inside File at fault
};

class Exception : public std::exception {
public:
    // A failure told by one text: it is both the message and the cause.
    explicit Exception(std::string message) : Message(message) {
        parts_.Cause = std::move(message);
    }
    // message: the whole text as shown; parts: what it was composed from.
    Exception(std::string message, TErrorParts parts)
        : Message(std::move(message)), parts_(std::move(parts)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    const std::string& Cause() const { return parts_.Cause; }
    const std::string& File() const { return parts_.File; }
    const std::string& Entry() const { return parts_.Entry; }
    // The code's name and number for a log or a verbose report ("NotZip, 00063"); empty for a
    // failure without a code.
    virtual std::string CodeText() const { return {}; }

    std::string Message;

private:
    TErrorParts parts_;
};

// A range check failure: a value does not fit where it has to go.
class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
};
