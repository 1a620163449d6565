// Signatures the minisign tool made once, kept here as text: the verifier of every system
// (libsodium on Linux, libgcrypt on Windows) checks them without the tool at hand.
#include <gtest/gtest.h>

#include <string>

#include "platform/MinisignVerify.h"
#include "platform/Streams.h"
#include "tests/TestFiles.h"

namespace {

// The length 15 keeps the last two bytes: the 13 characters through the newline, then a NUL and
// 0xFF, which a plain C string would cut at the NUL.
const std::string kData("engine bytes\n\0\xFF", 15);
const std::string kKey = "RWRwpOy7X/CiwIIHpbjAQDF5ujXFleggfQVtOAGWvzmCRNBR7dYkGjIO";

const std::string kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RURwpOy7X/CiwPBqdLba/"
    "SGVXeRHznlIuSltdmPqvI+MmjZQE7hjRhqIGlpgv+6ajiuAs2f0T8TSI2YUdgEDeKU1YvNuveycLQ0=\n"
    "trusted comment: file:downloader.exe\n"
    "A/Ps9qKF3d6U3vQdz5J6U9Oa5YnhqdeTvI3hOdyFB68NwMg0O+B991tK1nPtz5mRtzCQaCzWOORRrNvOzw+zAQ==\n";
const std::string kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWRwpOy7X/CiwEG2gdR/wKfttfq+o8iyvNAihDDHXFOf2gBh88sutTkgzmVwkBb/"
    "09WBkHwexRVhjE8eWuvRurQrffJKVPDTSQU=\n"
    "trusted comment: file:downloader.exe\n"
    "tnsfP6ETMW9JV+06qBORg6yRVhIYlQW01WsHb9y/OQhkPdmfXCXVFJdO98mm6oqX5lsKnJOCRhU8E04xAzjABg==\n";
// The same bytes signed with another key.
const std::string kOtherKey =
    "untrusted comment: signature from minisign secret key\n"
    "RUSF2sFd0e1LC0xpf7jiCwtBtdYCzbDo6OR+xBLXXpERIs8K/"
    "rsffcFLFAQsSvEjWsahzj5nye6Cqb7ILH0GGHwIYp0H5+auwgY=\n"
    "trusted comment: file:downloader.exe\n"
    "gmK5a30JuHryf3abc0nMcAnSag6DymMGZWjdWPzQno6RibL2Co0BDi89GJKR1+athhQ1qAlf/L474jvmSQ0IDA==\n";

// Changes the first place where from occurs, giving a signature text altered in one spot.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The legacy tamper swaps only the first byte, keeping the length, so size alone cannot give it
// away; in the base64 case the last character before a single '=' carries two spare bits, the only
// bits in which U and V differ, so the decoded bytes are unchanged and scMalformed shows the text
// itself is judged.
TEST(MinisignFixed, ToolSignaturesVerifyAndAlterationsAreRefused) {
    const struct {
        const char* what;
        std::string signature, data;
        TSignatureCheck expected;
    } cases[] = {
        {"prehashed", kPrehashed, kData, TSignatureCheck::scGood},
        {"legacy", kLegacy, kData, TSignatureCheck::scGood},
        {"tampered file", kPrehashed, kData + "x", TSignatureCheck::scBadSignature},
        {"tampered file, legacy", kLegacy, "E" + kData.substr(1), TSignatureCheck::scBadSignature},
        {"tampered trusted comment", Replaced(kPrehashed, "file:", "file:x"), kData,
         TSignatureCheck::scBadTrustedComment},
        {"another key", kOtherKey, kData, TSignatureCheck::scWrongKey},
        {"signature bytes changed", Replaced(kPrehashed, "RURwpOy7X/CiwPBq", "RURwpOy7X/CiwPBr"),
         kData, TSignatureCheck::scBadSignature},
        {"non-canonical base64", Replaced(kLegacy, "QU=\n", "QV=\n"), kData,
         TSignatureCheck::scMalformed},
    };
    for (const auto& c : cases) {
        const TSignatureCheck result = MinisignVerify(kKey, c.signature, c.data);
        EXPECT_EQ(result, c.expected) << c.what << ": " << SignatureCheckText(result);
    }
}

// A download is checked as it arrives: the bytes in pieces, or kept by a broken transfer and
// read back from its file, give the verdict of the whole bytes.
TEST(MinisignFixed, StreamedBytesGiveTheVerdictOfTheWholeBytes) {
    // dir holds the file that VerifyAny is handed and that AddFile reads the kept bytes from.
    const testfiles::TempFolder dir;
    const struct {
        const char* what;
        std::string signature, added, file;
        TSignatureCheck expected;
    } cases[] = {
        {"prehashed", kPrehashed, kData, kData, TSignatureCheck::scGood},
        {"legacy", kLegacy, kData, kData, TSignatureCheck::scGood},
        {"prehashed, bytes altered in transit", kPrehashed, kData + "x", kData + "x",
         TSignatureCheck::scBadSignature},
        {"legacy, file shorter than the bytes added", kLegacy, kData, kData.substr(1),
         TSignatureCheck::scBadSignature},
        {"another key", kOtherKey, kData, kData, TSignatureCheck::scWrongKey},
    };
    for (const auto& c : cases) {
        const std::string file = dir / "download";
        testfiles::WriteFile(file, c.file);
        // kept stands for what an interrupted transfer left: none, one byte, half, or all; for the
        // 15 bytes of kData that is 0, 1, 7 and 15.
        for (const size_t kept : {size_t{0}, size_t{1}, c.added.size() / 2, c.added.size()}) {
            TMinisignStream stream;
            stream.Add("stale bytes", 11);
            // Reset comes before any real bytes, so the 11 stale ones must not count: Bytes below
            // must equal the size of added alone.
            stream.Reset();
            if (kept > 0) {
                // What the file holds stands for what a broken transfer kept.
                testfiles::WriteFile(file, c.added);
                // While AddFile reads the first kept bytes the file holds added; it is then
                // rewritten to c.file, so in the legacy case, where c.file lacks a byte, the
                // streamed bytes are right yet the verdict is bad, the file deciding it for that
                // form.
                ASSERT_EQ(stream.AddFile(file, static_cast<int64_t>(kept)), 0) << c.what;
                testfiles::WriteFile(file, c.file);
            }
            // The rest of added goes in two pieces, the first half rounded down: with 15 bytes and
            // 1 kept, 7 then 7, done being 8.
            stream.Add(c.added.data() + kept, (c.added.size() - kept) / 2);
            const size_t done = kept + (c.added.size() - kept) / 2;
            stream.Add(c.added.data() + done, c.added.size() - done);
            EXPECT_EQ(stream.Bytes(), static_cast<int64_t>(c.added.size()));
            const TSignatureCheck result = stream.VerifyAny({kKey}, c.signature, file);
            EXPECT_EQ(result, c.expected)
                << c.what << ", " << kept << " bytes kept: " << SignatureCheckText(result);
        }
    }
}

TEST(MinisignFixed, Sha256OfAFileAsSha256sumPrintsIt) {
    const testfiles::TempFolder dir;
    const std::string file = dir / "data";
    testfiles::WriteFile(file, kData);
    TFileStream stream(file, fmOpenRead);
    // The expected text is 64 lowercase hex digits, the form sha256sum prints, computed from the
    // open handle rather than from a name.
    EXPECT_EQ(Sha256Hex(stream.Handle()),
              "d238ddfd122731910dde77131cfe6af7780cb55db4298451903119e274e0c3fd");
}

} // namespace

namespace {

// minisign names a key by its number in hex without leading zeros ("minisign public key
// 123456789ABCDEF"): a message naming the signing key must use the same form.
TEST(MinisignFixed, KeyIdIsNamedAsMinisignNamesIt) {
    const struct {
        const char* line;
        const char* id;
    } cases[] = {
        {"RWTvzauJZ0UjAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
         "AAAAAAAAAA=",
         "123456789ABCDEF"},
        {"RWQQMlR2mLrc/"
         "gAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
         "FEDCBA9876543210"},
        {"not a signature", ""},
    };
    // Each line gets an untrusted comment line before it, as in a signature file; text with no
    // signature line gives an empty id, and the first id has 15 digits, its leading zero dropped.
    for (const auto& c : cases)
        EXPECT_EQ(MinisignKeyId(std::string("untrusted comment: x\n") + c.line + "\n"), c.id)
            << c.line;
}

} // namespace
