// The settings stamped into the set-up program: the input is whatever follows the program's
// own bytes. Reading it either finds no trailer, finds one that encodes back to exactly the
// bytes it was read from, or raises the trailer's own error; never anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wizard/SetupTrailer.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

const std::string kProgram = std::string("\x7F"
                                         "ELF\x02\x01\x01\0",
                                         8) +
                             "program code";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = kProgram + std::string(reinterpret_cast<const char*>(data), size);
    try {
        const auto trailer = TrailerOf(file, "tarnwick-setup");
        const std::string_view program = WithoutTrailer(file, "tarnwick-setup");
        if (!trailer) {
            Check(program == file);
            return 0;
        }
        Check(std::string(program) + EncodeTrailer(*trailer) == file);
        Check(TrailerOf(std::string(program) + EncodeTrailer(*trailer), "again") == trailer);
    } catch (const ETrailerError& error) {
        Check(error.Message.find("\"tarnwick-setup\"") != std::string::npos);
    }
    return 0;
}
