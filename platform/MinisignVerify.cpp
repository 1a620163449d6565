/*
 * Checks minisign signatures with libsodium. MinisignVerify decodes the 42-byte key image and
 * splits the signature file into lines. It then decodes the 74-byte signature image and the
 * 64-byte global signature, and checks in turn the algorithm, the key id, the Ed25519 signature
 * over the data (or over its 64-byte BLAKE2b hash for "ED"), and the global signature over the
 * signature bytes plus the trusted comment. Each stage returns its own TSignatureCheck, so the
 * first failing check decides the result. MinisignVerifyAny repeats this for each key, and
 * Sha256Hex streams a descriptor through SHA-256.
 */
#include "platform/MinisignVerify.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

#include "platform/Text.h"

namespace {

// The key id follows the two algorithm bytes in both the key and the signature image, so 42 = 2 +
// 8 + 32 and 74 = 2 + 8 + 64.
constexpr size_t kKeyIdBytes = 8;
constexpr size_t kAlgBytes = 2;
constexpr size_t kPublicKeyImage = kAlgBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES; // 42
constexpr size_t kSignatureImage = kAlgBytes + kKeyIdBytes + crypto_sign_BYTES;          // 74
constexpr size_t kPrehashBytes = crypto_generichash_BYTES_MAX;                           // 64

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool SodiumReady() {
    // sodium_init runs once, on first use, through a function-local static; a failure is kept and
    // fails every later check.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict base64 (with padding) of exactly `size` bytes.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text, size_t size) {
    text = Trim(text);
    // One byte more than needed: a text that decodes to size + 1 bytes still fits and is refused
    // by the length check, and a longer one makes the decode itself fail.
    std::vector<unsigned char> bytes(size + 1);
    size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored (nullptr), and end must reach the text's end, so inner blanks or
    // trailing garbage fail the decode.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final line end adds no empty line: "a\nb\n" gives {"a", "b"}, and an empty text gives
    // none.
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // Only the one '\r' before the '\n' is dropped, so CRLF and LF files split the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr clamps at s's size, so a shorter s simply compares unequal.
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
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown result";
}

TSignatureCheck MinisignVerify(std::string_view publicKey, std::string_view signatureFile,
                               std::string_view data) {
    if (!SodiumReady()) return TSignatureCheck::scBadSignature;

    const auto key = DecodeBase64(publicKey, kPublicKeyImage);
    // The key must say "Ed"; whether the data was prehashed is read from the signature's own
    // algorithm bytes below.
    if (!key || std::memcmp(key->data(), "Ed", kAlgBytes) != 0)
        return TSignatureCheck::scBadPublicKey;
    const unsigned char* keyId = key->data() + kAlgBytes;
    const unsigned char* keyBytes = keyId + kKeyIdBytes;

    const std::vector<std::string_view> lines = Lines(signatureFile);
    // At least four lines: untrusted comment, signature, trusted comment, global signature; the
    // untrusted comment's text is never checked.
    if (lines.size() < 4 || !StartsWith(lines[0], kUntrustedPrefix) ||
        !StartsWith(lines[2], kTrustedPrefix))
        return TSignatureCheck::scMalformed;
    const auto signature = DecodeBase64(lines[1], kSignatureImage);
    const auto globalSignature = DecodeBase64(lines[3], crypto_sign_BYTES);
    if (!signature || !globalSignature) return TSignatureCheck::scMalformed;
    // Anything after the four lines must be blank, so a second signature or stray text makes the
    // file malformed.
    for (size_t i = 4; i < lines.size(); ++i)
        if (!Trim(lines[i]).empty()) return TSignatureCheck::scMalformed;

    // "ED" means the signature covers the data's BLAKE2b-512 hash, and "Ed" means the raw bytes;
    // any other pair is refused before the key id is compared.
    const bool prehashed = std::memcmp(signature->data(), "ED", kAlgBytes) == 0;
    if (!prehashed && std::memcmp(signature->data(), "Ed", kAlgBytes) != 0)
        return TSignatureCheck::scUnknownAlgorithm;
    // The key id is compared before any cryptography, so a signature from another key shows as
    // scWrongKey, not scBadSignature.
    if (std::memcmp(signature->data() + kAlgBytes, keyId, kKeyIdBytes) != 0)
        return TSignatureCheck::scWrongKey;
    const unsigned char* sig = signature->data() + kAlgBytes + kKeyIdBytes;

    std::array<unsigned char, kPrehashBytes> hash{};
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long messageSize = data.size();
    // For "ED" the unkeyed 64-byte BLAKE2b digest replaces the message, so the check below runs
    // over 64 bytes whatever the data's size.
    if (prehashed) {
        crypto_generichash(hash.data(), hash.size(), message, messageSize, nullptr, 0);
        message = hash.data();
        messageSize = hash.size();
    }
    if (crypto_sign_verify_detached(sig, message, messageSize, keyBytes) != 0)
        return TSignatureCheck::scBadSignature;

    // The global signature binds the trusted comment to this signature.
    const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
    // The global message is the 64 raw signature bytes followed by the trusted comment exactly as
    // it stands after its prefix, with no line end; changing either fails this check.
    std::vector<unsigned char> global(sig, sig + crypto_sign_BYTES);
    global.insert(global.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(globalSignature->data(), global.data(), global.size(),
                                    keyBytes) != 0)
        return TSignatureCheck::scBadTrustedComment;
    return TSignatureCheck::scGood;
}

TSignatureCheck MinisignVerifyAny(const std::vector<std::string>& publicKeys,
                                  std::string_view signatureFile, std::string_view data) {
    // With no keys the loop never runs and scBadPublicKey is returned. For keys {A, B} where A
    // gives scWrongKey and B gives scGood, the result is scGood; if B gives scBadSignature
    // instead, the result is A's scWrongKey.
    TSignatureCheck first = TSignatureCheck::scBadPublicKey;
    for (size_t i = 0; i < publicKeys.size(); ++i) {
        const TSignatureCheck result = MinisignVerify(publicKeys[i], signatureFile, data);
        if (result == TSignatureCheck::scGood) return result;
        if (i == 0) first = result;
    }
    return first;
}

std::string MinisignTrustedComment(std::string_view signatureFile) {
    const std::vector<std::string_view> lines = Lines(signatureFile);
    // This needs only three lines and checks no signature, so it also returns text from a file
    // that MinisignVerify would refuse.
    if (lines.size() < 3 || !StartsWith(lines[2], kTrustedPrefix)) return {};
    return std::string(lines[2].substr(kTrustedPrefix.size()));
}

std::string Sha256Hex(int fd) {
    // An empty string both when libsodium cannot start and when a read fails.
    if (!SodiumReady()) return {};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        // Reads 64 KiB at a time until read returns 0; EINTR retries the read, and any other error
        // abandons the hash. fd is read from its current position and is left open.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // 64 hex digits plus the NUL that sodium_bin2hex writes.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}
