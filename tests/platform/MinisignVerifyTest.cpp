// Signatures made by the minisign tool itself, checked by our verifier.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "platform/MinisignVerify.h"
#include "tests/TestFiles.h"
#include "tests/TestSystem.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadFile;
using testfiles::WriteFile;

// Single quotes keep spaces in the path whole for the shell, and generic_string gives it '/'
// separators.
std::string Quoted(const fs::path& path) {
    return "'" + path.generic_string() + "'";
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character adds 6 bits, and once 8 or more wait the top 8 of them form a byte: four
// characters leave 6, 12, 10 and 8 bits waiting in turn and give three bytes. Bits above the
// waiting count are never read, so their overflow out of the unsigned does no harm.
std::string FromBase64(std::string_view text) {
    std::string bytes;
    unsigned bits = 0, count = 0;
    for (const char c : text) {
        const size_t value = kBase64.find(c);
        // Any character outside the alphabet ends decoding, the '=' padding as well as a line end.
        if (value == std::string_view::npos) break; // the padding
        bits = bits << 6 | static_cast<unsigned>(value);
        if ((count += 6) >= 8) bytes += static_cast<char>(bits >> (count -= 8) & 0xFF);
    }
    return bytes;
}

// Each byte adds 8 bits and characters are taken 6 at a time, so after each byte 2, 4 or 0 bits
// wait.
std::string ToBase64(std::string_view bytes) {
    std::string text;
    unsigned bits = 0, count = 0;
    for (const char c : bytes) {
        bits = bits << 8 | static_cast<unsigned char>(c);
        for (count += 8; count >= 6;)
            text += kBase64[bits >> (count -= 6) & 63];
    }
    // The 2 or 4 bits left over are shifted up and filled with zeros to make one last character.
    if (count > 0) text += kBase64[bits << (6 - count) & 63];
    // Padding makes the length a multiple of 4: 74 bytes give 99 characters and one '=', 42 bytes
    // give 56 and none.
    return text.append((4 - text.size() % 4) % 4, '=');
}

// Two key pairs made by minisign, and a way to sign with either, once per test program.
class MinisignTool : public ::testing::Test {
protected:
    // Runs once before the suite's tests: -G makes each pair, -W without a password, and stdin
    // from /dev/null keeps minisign from waiting on a prompt.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<testfiles::TempFolder>();
        dir_ = folder_->path();
        for (const char* name : {"a", "b"}) {
            const std::string cmd =
                "minisign -G -W -p " + Quoted(dir_ / (std::string(name) + ".pub")) + " -s " +
                Quoted(dir_ / (std::string(name) + ".key")) + " </dev/null >/dev/null 2>&1";
            ASSERT_EQ(testsys::Shell(cmd), 0) << cmd;
        }
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // The base64 line of a public key file.
    static std::string PublicKey(const char* name) {
        std::istringstream lines(ReadFile(dir_ / (std::string(name) + ".pub")));
        std::string line;
        std::getline(lines, line); // untrusted comment
        std::getline(lines, line);
        return line;
    }

    // minisign's signature of data with key `name`; legacy gives the "Ed" form over the
    // bytes themselves, else the prehashed "ED" form.
    static std::string Sign(const char* name, const std::string& data, bool legacy = false,
                            const std::string& trustedComment = "file:downloader.exe") {
        const fs::path file = dir_ / "data";
        const fs::path sig = dir_ / "data.minisig";
        WriteFile(file, data);
        // The old signature is removed first, so that a failed run cannot hand back the signature
        // of earlier data.
        fs::remove(sig);
        const std::string cmd = std::string("minisign -S") + (legacy ? " -l" : "") + " -s " +
                                Quoted(dir_ / (std::string(name) + ".key")) + " -m " +
                                Quoted(file) + " -x " + Quoted(sig) + " -t '" + trustedComment +
                                "' </dev/null >/dev/null 2>&1";
        EXPECT_EQ(testsys::Shell(cmd), 0) << cmd;
        return ReadFile(sig);
    }

    // A missing from is reported as a failure and the text comes back unchanged; only the first
    // occurrence is replaced.
    static std::string Replace(std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    }

    // Static so that the key pairs outlive each test; folder_ owns the folder, which
    // TearDownTestSuite releases.
    static inline std::unique_ptr<testfiles::TempFolder> folder_;
    static inline fs::path dir_;
};

TEST_F(MinisignTool, VerifiesWhatTheToolSignedAndRefusesEveryAlteration) {
    // Built from std::string pieces so that the three NULs are kept, with a 0xFF byte after them.
    const std::string data =
        std::string("#!/bin/sh\necho engine\n") + std::string(3, '\0') + "\xFF";
    const std::string prehashed = Sign("a", data);
    const std::string legacy = Sign("a", data, true);
    const std::string otherKey = Sign("b", data);
    // The leading characters of the second line mark the form: RU for the prehashed one, RW for
    // the legacy one.
    ASSERT_NE(prehashed.find("\nRU"), std::string::npos) << "expected an \"ED\" signature";
    ASSERT_NE(legacy.find("\nRW"), std::string::npos) << "expected an \"Ed\" signature";

    // Replace changes only the first occurrence, so the CR LF case gives CR LF to the comment line
    // and the signature line alone; the truncated case cuts at rfind, the trusted comment line,
    // since "untrusted comment" holds the same words earlier.
    const struct {
        const char* what;
        std::string key, signature, data;
        TSignatureCheck expected;
    } cases[] = {
        {"prehashed", PublicKey("a"), prehashed, data, TSignatureCheck::scGood},
        {"legacy", PublicKey("a"), legacy, data, TSignatureCheck::scGood},
        {"empty file", PublicKey("a"), Sign("a", ""), "", TSignatureCheck::scGood},
        {"CR LF line ends", PublicKey("a"),
         Replace(Replace(prehashed, "\n", "\r\n"), "=\n", "=\r\n"), data, TSignatureCheck::scGood},
        {"key line with its line end", PublicKey("a") + "\n", prehashed, data,
         TSignatureCheck::scGood},
        {"tampered file", PublicKey("a"), prehashed, data + "x", TSignatureCheck::scBadSignature},
        {"tampered file, legacy", PublicKey("a"), legacy, "X" + data.substr(1),
         TSignatureCheck::scBadSignature},
        {"tampered trusted comment", PublicKey("a"),
         Replace(prehashed, "trusted comment: file:", "trusted comment: file:x"), data,
         TSignatureCheck::scBadTrustedComment},
        {"another key", PublicKey("a"), otherKey, data, TSignatureCheck::scWrongKey},
        {"no signature at all", PublicKey("a"), "", data, TSignatureCheck::scMalformed},
        {"an error page", PublicKey("a"), "<html><body>404 Not Found</body></html>\n", data,
         TSignatureCheck::scMalformed},
        {"truncated", PublicKey("a"), prehashed.substr(0, prehashed.rfind("trusted comment")), data,
         TSignatureCheck::scMalformed},
        {"not a key", "RWQnotakey", prehashed, data, TSignatureCheck::scBadPublicKey},
    };
    for (const auto& c : cases) {
        const TSignatureCheck result = MinisignVerify(c.key, c.signature, c.data);
        EXPECT_EQ(result, c.expected) << c.what << ": " << SignatureCheckText(result);
    }
}

TEST_F(MinisignTool, AnotherKeysSignatureUnderThisKeysIdIsBad) {
    const std::string data = "engine";
    const std::string keyA = PublicKey("a");
    std::string signature = Sign("b", data, true);
    // Relabel key b's signature with key a's id: the ids match, the signature does not.
    const size_t start = signature.find('\n') + 1;
    // start and end bound the signature's base64 line, the one after the untrusted comment.
    const size_t end = signature.find('\n', start);
    const std::string key = FromBase64(keyA);
    std::string sig = FromBase64(std::string_view(signature).substr(start, end - start));
    // 42 key bytes and 74 signature bytes; in both, bytes 2 to 9 hold the key id, which is what
    // the replace below copies.
    ASSERT_EQ(key.size(), 42u);
    ASSERT_EQ(sig.size(), 74u);
    ASSERT_EQ(ToBase64(sig), signature.substr(start, end - start)) << "the codec round-trips";
    sig.replace(2, 8, key, 2, 8);
    signature.replace(start, end - start, ToBase64(sig));
    // With the ids matching, the verdict is a bad signature, not the wrong key that a foreign id
    // gives.
    EXPECT_EQ(MinisignVerify(keyA, signature, data), TSignatureCheck::scBadSignature);
}

} // namespace
