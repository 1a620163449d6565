#pragma once
// Form-urlencoding of one text, as Post sends its data.
#include <functional>
#include <string>

class TPXURL;
using TOnErrorEvent =
    std::function<void(TPXURL* Sender, const std::string& Operation, const std::string& ErrMsg)>;

class TPXURL {
public:
    std::string InputString;
    TOnErrorEvent OnError;

    // Blank -> "+", ASCII letters and digits kept, every other byte "%xx" (lower-case hex).
    // Never raises: a failure goes to OnError and the input comes back unencoded.
    std::string Encode();
};

// The byte logic of Encode, for callers that need no component.
std::string UrlEncode(const std::string& text);
