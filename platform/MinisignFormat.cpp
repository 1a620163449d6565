// The minisign format: key and signature lines, the key id, the trusted comment; the crypto
// itself is the system's (MinisignCrypto.h).
#include "platform/MinisignVerify.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/MappedFile.h"
#include "platform/MinisignCrypto.h"
#include "platform/Text.h"

namespace crypto = minisign_crypto;

namespace {

constexpr size_t kKeyIdBytes = 8;
constexpr size_t kAlgBytes = 2;
// A decoded public key line is the algorithm tag, then the key id, then the Ed25519 key; Verify
// slices it at these offsets.
constexpr size_t kPublicKeyImage = kAlgBytes + kKeyIdBytes + crypto::kPublicKeyBytes; // 42
constexpr size_t kSignatureImage = kAlgBytes + kKeyIdBytes + crypto::kSignatureBytes; // 74

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final line end adds no empty last line, but an empty line in the middle is kept so indexes
    // stay fixed; "a\r\nb\n" gives "a" and "b".
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

// substr clamps to the string's length, so a string shorter than prefix compares unequal instead
// of throwing.
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

const char* SignatureCheckText(TSignatureCheck result) {
    switch (result) {
    case TSignatureCheck::scGood:
        return "good signature";
    case TSignatureCheck::scBadPublicKey:
        return "not a minisign public key";
    case TSignatureCheck::scMalformed:
        return "not a minisign signature";
    case TSignatureCheck::scUnknownAlgorithm:
        return "unknown signature algorithm";
    case TSignatureCheck::scWrongKey:
        return "signed with another key";
    case TSignatureCheck::scBadSignature:
        return "signature does not match the data";
    case TSignatureCheck::scBadTrustedComment:
        return "trusted comment was altered";
    }
    // Reached only for a value outside the enumerators, since every enumerator returns above.
    return "unknown result";
}

namespace {

// prehash: the BLAKE2b-512 of data when it is known already (data is then not read for a
// prehashed signature).
TSignatureCheck Verify(std::string_view publicKey, std::string_view signatureFile,
                       std::string_view data, const unsigned char* prehash) {
    // A crypto library that cannot start is reported as a bad signature, never as a good one.
    if (!crypto::Ready()) return TSignatureCheck::scBadSignature;

    // The key must decode to exactly 42 bytes tagged "Ed"; keyId and keyBytes point into that
    // vector, which lives until Verify returns.
    const auto key = crypto::DecodeBase64(Trim(publicKey), kPublicKeyImage);
    if (!key || std::memcmp(key->data(), "Ed", kAlgBytes) != 0)
        return TSignatureCheck::scBadPublicKey;
    const unsigned char* keyId = key->data() + kAlgBytes;
    const unsigned char* keyBytes = keyId + kKeyIdBytes;

    const std::vector<std::string_view> lines = Lines(signatureFile);
    // Lines in order: untrusted comment, signature, trusted comment, global signature; any line
    // after those four may only be blank.
    if (lines.size() < 4 || !StartsWith(lines[0], kUntrustedPrefix) ||
        !StartsWith(lines[2], kTrustedPrefix))
        return TSignatureCheck::scMalformed;
    const auto signature = crypto::DecodeBase64(Trim(lines[1]), kSignatureImage);
    // The global signature is the bare 64 bytes, with no algorithm tag or key id before it.
    const auto globalSignature = crypto::DecodeBase64(Trim(lines[3]), crypto::kSignatureBytes);
    if (!signature || !globalSignature) return TSignatureCheck::scMalformed;
    for (size_t i = 4; i < lines.size(); ++i)
        if (!Trim(lines[i]).empty()) return TSignatureCheck::scMalformed;

    // "ED" signs the BLAKE2b-512 of the data and "Ed" signs the data itself; any other tag is
    // rejected before the key id is looked at.
    const bool prehashed = std::memcmp(signature->data(), "ED", kAlgBytes) == 0;
    if (!prehashed && std::memcmp(signature->data(), "Ed", kAlgBytes) != 0)
        return TSignatureCheck::scUnknownAlgorithm;
    // The key id is compared before any crypto, so a signature made with another key reports
    // scWrongKey and not scBadSignature.
    if (std::memcmp(signature->data() + kAlgBytes, keyId, kKeyIdBytes) != 0)
        return TSignatureCheck::scWrongKey;
    const unsigned char* sig = signature->data() + kAlgBytes + kKeyIdBytes;

    std::array<unsigned char, crypto::kPrehashBytes> hash{};
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    size_t messageSize = data.size();
    // For the prehashed form the signed message becomes the 64-byte hash; a prehash passed in is
    // used as it is and data is never read.
    if (prehashed) {
        if (prehash)
            std::copy(prehash, prehash + crypto::kPrehashBytes, hash.begin());
        else
            crypto::Blake2b512(message, messageSize, hash.data());
        message = hash.data();
        messageSize = hash.size();
    }
    if (!crypto::VerifyEd25519(sig, message, messageSize, keyBytes))
        return TSignatureCheck::scBadSignature;

    // The global signature binds the trusted comment to this signature.
    const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
    // The signed message is the 64 signature bytes followed by the comment text after its prefix,
    // so a 10-character comment makes 74 bytes.
    std::vector<unsigned char> global(sig, sig + crypto::kSignatureBytes);
    global.insert(global.end(), trusted.begin(), trusted.end());
    if (!crypto::VerifyEd25519(globalSignature->data(), global.data(), global.size(), keyBytes))
        return TSignatureCheck::scBadTrustedComment;
    return TSignatureCheck::scGood;
}

TSignatureCheck VerifyAny(const std::vector<std::string>& publicKeys,
                          std::string_view signatureFile, std::string_view data,
                          const unsigned char* prehash) {
    // An empty key list returns scBadPublicKey; otherwise the first key's result is reported when
    // no key gives scGood, e.g. keys A then B failing with scWrongKey and scBadSignature give
    // scWrongKey.
    TSignatureCheck first = TSignatureCheck::scBadPublicKey;
    for (size_t i = 0; i < publicKeys.size(); ++i) {
        const TSignatureCheck result = Verify(publicKeys[i], signatureFile, data, prehash);
        if (result == TSignatureCheck::scGood) return result;
        if (i == 0) first = result;
    }
    return first;
}

// Whether the signature file's signature line is of the prehashed form.
bool IsPrehashed(std::string_view signatureFile) {
    const std::vector<std::string_view> lines = Lines(signatureFile);
    // A signature line that does not decode counts as not prehashed; the full check then reports
    // it as malformed.
    if (lines.size() < 2) return false;
    const auto signature = crypto::DecodeBase64(Trim(lines[1]), kSignatureImage);
    return signature && std::memcmp(signature->data(), "ED", kAlgBytes) == 0;
}

} // namespace

TSignatureCheck MinisignVerify(std::string_view publicKey, std::string_view signatureFile,
                               std::string_view data) {
    return Verify(publicKey, signatureFile, data, nullptr);
}

TSignatureCheck MinisignVerifyAny(const std::vector<std::string>& publicKeys,
                                  std::string_view signatureFile, std::string_view data) {
    return VerifyAny(publicKeys, signatureFile, data, nullptr);
}

TMinisignStream::TMinisignStream() : hash_(std::make_unique<crypto::TBlake2b512>()) {}

TMinisignStream::~TMinisignStream() = default;

void TMinisignStream::Add(const void* data, size_t size) {
    // The hash and the byte count grow together; VerifyAny later compares bytes_ with the size of
    // the file for the raw form.
    hash_->Update(static_cast<const unsigned char*>(data), size);
    bytes_ += static_cast<int64_t>(size);
}

void TMinisignStream::Reset() {
    // A fresh hasher replaces the old one, because TBlake2b512 keeps every piece it was given.
    hash_ = std::make_unique<crypto::TBlake2b512>();
    bytes_ = 0;
}

int TMinisignStream::AddFile(const std::string& file, int64_t size) {
    const TMappedFile mapped(file);
    if (mapped.Error() != 0) return mapped.Error();
    // Only the first size bytes are hashed; a file shorter than size returns EIO and adds nothing,
    // while a mapping failure returns its own error number.
    if (static_cast<int64_t>(mapped.View().size()) < size) return EIO;
    Add(mapped.View().data(), static_cast<size_t>(size));
    return 0;
}

TSignatureCheck TMinisignStream::VerifyAny(const std::vector<std::string>& publicKeys,
                                           std::string_view signatureFile,
                                           const std::string& file) const {
    // The prehashed form uses the hash of the bytes added so far and never opens file; the raw
    // form ignores that hash and rereads the file.
    if (IsPrehashed(signatureFile)) {
        std::array<unsigned char, crypto::kPrehashBytes> hash{};
        hash_->Final(hash.data());
        // Data stays empty because Verify uses the prehash and does not read data for this form.
        return ::VerifyAny(publicKeys, signatureFile, {}, hash.data());
    }
    const TMappedFile mapped(file);
    // A file that cannot be read, or is not what was added, is not the signed one.
    if (mapped.Error() != 0 || static_cast<int64_t>(mapped.View().size()) != bytes_)
        return TSignatureCheck::scBadSignature;
    return ::VerifyAny(publicKeys, signatureFile, mapped.View(), nullptr);
}

std::string MinisignTrustedComment(std::string_view signatureFile) {
    const std::vector<std::string_view> lines = Lines(signatureFile);
    // Empty when the third line is missing or not a trusted comment; the signature itself is not
    // checked here.
    if (lines.size() < 3 || !StartsWith(lines[2], kTrustedPrefix)) return {};
    return std::string(lines[2].substr(kTrustedPrefix.size()));
}

std::string MinisignKeyId(std::string_view signatureFile) {
    const std::vector<std::string_view> lines = Lines(signatureFile);
    if (lines.size() < 2) return {};
    const auto signature = crypto::DecodeBase64(Trim(lines[1]), kSignatureImage);
    if (!signature) return {};
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string id;
    // The key id bytes are written last to first, high nibble first: ids 0A 0B followed by six
    // zero bytes print as 0000000000000B0A, trimmed to B0A.
    for (size_t i = kKeyIdBytes; i-- > 0;) {
        const unsigned char byte = (*signature)[kAlgBytes + i];
        id += kHex[byte >> 4];
        id += kHex[byte & 15];
    }
    // As minisign names a key in its key files: no leading zeros.
    const size_t first = std::min(id.find_first_not_of('0'), id.size() - 1);
    return id.substr(first);
}
