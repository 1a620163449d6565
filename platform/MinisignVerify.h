#pragma once
// Checks a minisign signature (Ed25519) over bytes held in memory against a public key, so
// that downloaded code is run only when its publisher signed it.
//
// Public key: the base64 line of a minisign key file, "Ed" + 8-byte key id + 32-byte key.
// Signature file: "untrusted comment: ...", a base64 line of "Ed" (over the bytes) or "ED"
// (over their BLAKE2b-512 hash) + key id + 64-byte signature, "trusted comment: ...", and a
// base64 global signature over the 64 signature bytes followed by the trusted comment text.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class TSignatureCheck {
    scGood,
    scBadPublicKey,     // the key line is not a minisign Ed25519 public key
    scMalformed,        // the signature file is not in minisign's format
    scUnknownAlgorithm, // neither "Ed" nor "ED"
    scWrongKey,         // signed by another key (key ids differ)
    scBadSignature,     // the bytes are not the ones that were signed
    scBadTrustedComment // the trusted comment was changed after signing
};

// A short English text for a result, for logs and test output.
const char* SignatureCheckText(TSignatureCheck result);

// Verifies signatureFile over data against publicKey (the base64 line; blanks around it
// and a line end are ignored).
TSignatureCheck MinisignVerify(std::string_view publicKey, std::string_view signatureFile,
                               std::string_view data);

// Verifies against each key in turn: scGood when one of them signed the data, otherwise the
// result for the first key (scBadPublicKey when there is none).
TSignatureCheck MinisignVerifyAny(const std::vector<std::string>& publicKeys,
                                  std::string_view signatureFile, std::string_view data);

namespace minisign_crypto {
class TBlake2b512;
}

// A signature check over a file that arrives in pieces (a download), in bounded memory: each
// piece is hashed as it comes, so the prehashed form ("ED") needs nothing more; the legacy
// form ("Ed") signs the bytes themselves, which are then read from the file, mapped.
class TMinisignStream {
public:
    TMinisignStream();
    ~TMinisignStream();
    TMinisignStream(const TMinisignStream&) = delete;
    TMinisignStream& operator=(const TMinisignStream&) = delete;

    void Add(const void* data, size_t size);
    // Bytes added since the start or the last Reset.
    int64_t Bytes() const { return bytes_; }
    // The transfer starts again from its first byte.
    void Reset();
    // Hashes the first size bytes of file, after a Reset: the bytes a broken transfer kept.
    // The system's error number, 0 when they were all read.
    int AddFile(const std::string& file, int64_t size);

    // As MinisignVerifyAny over the bytes added; file holds those same bytes, read only for a
    // legacy signature.
    TSignatureCheck VerifyAny(const std::vector<std::string>& publicKeys,
                              std::string_view signatureFile, const std::string& file) const;

private:
    std::unique_ptr<minisign_crypto::TBlake2b512> hash_;
    int64_t bytes_ = 0;
};

// The text of the signature file's trusted comment line; empty when it has none. Meaningful
// only once the signature has been verified.
std::string MinisignTrustedComment(std::string_view signatureFile);

// The id of the key that made the signature, as minisign shows key ids (the little-endian
// number in upper-case hex, without leading zeros); empty when the file holds no signature
// line.
std::string MinisignKeyId(std::string_view signatureFile);

// The SHA-256 of everything read from fd until its end, as 64 lower-case hex digits; empty
// when a read fails. Records what was installed, so that a later change shows.
std::string Sha256Hex(int fd);
