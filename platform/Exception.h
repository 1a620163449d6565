#pragma once
// The base of this system's exceptions: every failure carries a message text.
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

// A range check failure: a value does not fit where it has to go.
class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
};
