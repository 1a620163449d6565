#pragma once
// Encodes a stream in lines of Base64 (uuMime) or of uuencode characters (uuCode).
#include <functional>

#include "platform/Streams.h"

enum UUMethods { uuMime = 0, uuCode = 1 };

class TPXUUProcessor;
using TUUNotifyEvent = std::function<void(TPXUUProcessor* Sender)>;

class TPXUUProcessor {
public:
    UUMethods Method = uuMime;
    TUUNotifyEvent OnBeginEncode;
    TUUNotifyEvent OnEndEncode;
    // Kept for callers that assign them; nothing decodes, so they never fire.
    TUUNotifyEvent OnBeginDecode;
    TUUNotifyEvent OnEndDecode;

    // Owned by the caller.
    TStream* InputStream = nullptr;
    TStream* OutputStream = nullptr;

    // Reads all of InputStream from its start; one line of output per 45 input bytes, each
    // ended by CR LF; uuCode prefixes each line with its length character and closes with a
    // line of its own. OutputStream is left at position 0, also when a stream fails.
    void Encode();

private:
    void EncodeLines();
    char Alphabet[64] = {};
};
