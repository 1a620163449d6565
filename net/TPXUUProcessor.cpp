/*
 * Encodes a whole stream as CR LF lines of Base64 or uuencode. Encode rewinds the input and fires
 * the begin event. EncodeLines picks the alphabet and writes every line. Encode then rewinds the
 * output and fires the end event, also when encoding threw.
 */
#include "net/TPXUUProcessor.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr char kMimeAlphabet[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Value 0 is the grave accent, so a line never starts or ends in a blank.
constexpr char kCodeAlphabet[65] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

constexpr int kLineInput = 45;

} // namespace

void TPXUUProcessor::Encode() {
    InputStream->SetPosition(0);
    if (OnBeginEncode) OnBeginEncode(this);
    const auto finish = [this] {
        OutputStream->SetPosition(0);
        if (OnEndEncode) OnEndEncode(this);
    };
    try {
        EncodeLines();
    } catch (...) {
        // The end event is owed however the encoding ended (it may raise, so no scope exit).
        finish();
        throw;
    }
    finish();
}

void TPXUUProcessor::EncodeLines() {
    std::memcpy(Alphabet, Method == uuMime ? kMimeAlphabet : kCodeAlphabet, 64);
    const auto at = [this](unsigned v) { return Alphabet[v & 63]; };

    uint8_t in[kLineInput];
    std::string line;
    while (InputStream->Position() < InputStream->Size()) {
        // A short read gives a shorter line. Zero or less while bytes remain raises EReadError
        // instead of looping forever.
        const int c = static_cast<int>(InputStream->Read(in, kLineInput));
        if (c <= 0) throw EReadError();
        line.clear();
        // The length character encodes the line's byte count: 45 maps to 'M' in kCodeAlphabet.
        if (Method == uuCode) line += at(static_cast<unsigned>(c));
        int i = 0;
        for (; i + 3 <= c; i += 3) {
            line += at(in[i] >> 2);
            line += at((in[i] & 3) << 4 | in[i + 1] >> 4);
            line += at((in[i + 1] & 15) << 2 | in[i + 2] >> 6);
            line += at(in[i + 2]);
        }
        // One leftover byte gives two characters and two give three. Base64 pads the group to four
        // with '='; uuCode leaves it short. Four bytes in Base64: four characters, two more, then
        // "==".
        if (c - i == 1) {
            line += at(in[i] >> 2);
            line += at((in[i] & 3) << 4);
            if (Method == uuMime) line += "==";
        } else if (c - i == 2) {
            line += at(in[i] >> 2);
            line += at((in[i] & 3) << 4 | in[i + 1] >> 4);
            line += at((in[i + 1] & 15) << 2);
            if (Method == uuMime) line += '=';
        }
        line += "\r\n";
        OutputStream->WriteString(line);
    }
    if (Method == uuCode) {
        // The closing line is the zero-length character alone.
        const char closing[] = {Alphabet[0], '\r', '\n'};
        OutputStream->WriteBuffer(closing, 3);
    }
}
