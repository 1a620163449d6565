#include "platform/MinisignVerify.h"

#include <gcrypt.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <io.h>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace {

constexpr size_t kKeyIdBytes = 8;
constexpr size_t kAlgBytes = 2;
constexpr size_t kEd25519KeyBytes = 32;
constexpr size_t kEd25519SignatureBytes = 64;
constexpr size_t kPublicKeyImage = kAlgBytes + kKeyIdBytes + kEd25519KeyBytes;       // 42
constexpr size_t kSignatureImage = kAlgBytes + kKeyIdBytes + kEd25519SignatureBytes; // 74

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool GcryptReady() {
    static const bool ready = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict base64 (with padding, no blanks inside) of exactly `size` bytes.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text, size_t size) {
    text = Trim(text);
    if (text.size() % 4 != 0 || text.size() / 4 * 3 < size) return std::nullopt;
    std::vector<unsigned char> bytes;
    uint32_t bits = 0;
    int held = 0;
    size_t padding = 0;
    for (const char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || padding > 0) return std::nullopt;
        bits = bits << 6 | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    if (padding > 2 || bits != 0 || bytes.size() != size) return std::nullopt;
    return bytes;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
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

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// An S-expression released when it goes out of scope.
struct TSexp {
    gcry_sexp_t value = nullptr;
    ~TSexp() { gcry_sexp_release(value); }
};

// Pure Ed25519 over message (no prehash of its own: minisign's "ED" hashes before).
bool Ed25519Verify(const unsigned char* signature, const unsigned char* message, size_t size,
                   const unsigned char* publicKey) {
    TSexp key, sig, data;
    if (gcry_sexp_build(&key.value, nullptr,
                        "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(kEd25519KeyBytes), publicKey) ||
        gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature, 32,
                        signature + 32) ||
        gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(size), message))
        return false;
    return gcry_pk_verify(sig.value, data.value, key.value) == 0;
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
    return "unknown result";
}

TSignatureCheck MinisignVerify(std::string_view publicKey, std::string_view signatureFile,
                               std::string_view data) {
    if (!GcryptReady()) return TSignatureCheck::scBadSignature;

    const auto key = DecodeBase64(publicKey, kPublicKeyImage);
    if (!key || std::memcmp(key->data(), "Ed", kAlgBytes) != 0)
        return TSignatureCheck::scBadPublicKey;
    const unsigned char* keyId = key->data() + kAlgBytes;
    const unsigned char* keyBytes = keyId + kKeyIdBytes;

    const std::vector<std::string_view> lines = Lines(signatureFile);
    if (lines.size() < 4 || !StartsWith(lines[0], kUntrustedPrefix) ||
        !StartsWith(lines[2], kTrustedPrefix))
        return TSignatureCheck::scMalformed;
    const auto signature = DecodeBase64(lines[1], kSignatureImage);
    const auto globalSignature = DecodeBase64(lines[3], kEd25519SignatureBytes);
    if (!signature || !globalSignature) return TSignatureCheck::scMalformed;
    for (size_t i = 4; i < lines.size(); ++i)
        if (!Trim(lines[i]).empty()) return TSignatureCheck::scMalformed;

    const bool prehashed = std::memcmp(signature->data(), "ED", kAlgBytes) == 0;
    if (!prehashed && std::memcmp(signature->data(), "Ed", kAlgBytes) != 0)
        return TSignatureCheck::scUnknownAlgorithm;
    if (std::memcmp(signature->data() + kAlgBytes, keyId, kKeyIdBytes) != 0)
        return TSignatureCheck::scWrongKey;
    const unsigned char* sig = signature->data() + kAlgBytes + kKeyIdBytes;

    std::array<unsigned char, 64> hash{};
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    size_t messageSize = data.size();
    if (prehashed) {
        gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, hash.data(), data.data(), data.size());
        message = hash.data();
        messageSize = hash.size();
    }
    if (!Ed25519Verify(sig, message, messageSize, keyBytes)) return TSignatureCheck::scBadSignature;

    // The global signature binds the trusted comment to this signature.
    const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
    std::vector<unsigned char> global(sig, sig + kEd25519SignatureBytes);
    global.insert(global.end(), trusted.begin(), trusted.end());
    if (!Ed25519Verify(globalSignature->data(), global.data(), global.size(), keyBytes))
        return TSignatureCheck::scBadTrustedComment;
    return TSignatureCheck::scGood;
}

TSignatureCheck MinisignVerifyAny(const std::vector<std::string>& publicKeys,
                                  std::string_view signatureFile, std::string_view data) {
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
    if (lines.size() < 3 || !StartsWith(lines[2], kTrustedPrefix)) return {};
    return std::string(lines[2].substr(kTrustedPrefix.size()));
}

std::string Sha256Hex(int fd) {
    if (!GcryptReady()) return {};
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_SHA256, 0) != 0) return {};
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const int n = ::_read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n == 0) break;
        if (n < 0) {
            gcry_md_close(md);
            return {};
        }
        gcry_md_write(md, buffer.data(), static_cast<size_t>(n));
    }
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* digest = gcry_md_read(md, GCRY_MD_SHA256);
    std::string hex;
    for (unsigned i = 0; i < gcry_md_get_algo_dlen(GCRY_MD_SHA256); ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    gcry_md_close(md);
    return hex;
}
