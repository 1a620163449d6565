// The signature check's crypto through libgcrypt.
#include "platform/MinisignVerify.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdint>
#include <io.h>

#include "platform/MinisignCrypto.h"

namespace {

// An S-expression released when it goes out of scope.
struct TSexp {
    gcry_sexp_t value = nullptr;
    ~TSexp() { gcry_sexp_release(value); }
};

// Maps the standard base64 alphabet to 0..63 and anything else to -1. The caller handles '='
// before calling this.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

namespace minisign_crypto {

bool Ready() {
    // Runs once, on the first call. gcry_check_version comes before any other libgcrypt use;
    // secure memory is switched off, and then initialisation is marked finished.
    static const bool ready = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text, size_t size) {
    // Accepts only padded text in groups of four characters. It fails early when the groups cannot
    // hold size bytes: size 32 needs at least 11 groups (33 bytes).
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
        // Any character after an '=' fails, so padding can appear only at the end.
        if (v < 0 || padding > 0) return std::nullopt;
        bits = bits << 6 | static_cast<uint32_t>(v);
        held += 6;
        // Each character adds 6 bits, and a byte is emitted once 8 are held, keeping the leftover
        // low bits. Four characters give 24 bits, which is 3 bytes with nothing left.
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    // Leftover bits must be zero, there may be at most two '=', and the decoded length must equal
    // size exactly.
    if (padding > 2 || bits != 0 || bytes.size() != size) return std::nullopt;
    return bytes;
}

void Blake2b512(const unsigned char* data, size_t size, unsigned char* hash) {
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, hash, data, size);
}

struct TBlake2b512::TState {
    gcry_md_hd_t value = nullptr;
    ~TState() { gcry_md_close(value); }
};

TBlake2b512::TBlake2b512() : state_(std::make_unique<TState>()) {
    // If Ready or gcry_md_open fails, value stays null: Update then does nothing and Final yields
    // zeros.
    if (Ready()) gcry_md_open(&state_->value, GCRY_MD_BLAKE2B_512, 0);
}

TBlake2b512::~TBlake2b512() = default;

void TBlake2b512::Update(const unsigned char* data, size_t size) {
    if (state_->value) gcry_md_write(state_->value, data, size);
}

void TBlake2b512::Final(unsigned char* hash) const {
    // Reading finishes the state: a copy keeps this one going.
    gcry_md_hd_t copy = nullptr;
    // With no state, or a failed copy, the hash is all zero bytes.
    if (!state_->value || gcry_md_copy(&copy, state_->value) != 0) {
        std::fill(hash, hash + kPrehashBytes, 0);
        return;
    }
    const unsigned char* digest = gcry_md_read(copy, GCRY_MD_BLAKE2B_512);
    std::copy(digest, digest + kPrehashBytes, hash);
    gcry_md_close(copy);
}

// Pure Ed25519 over message (no prehash of its own: minisign's "ED" hashes before).
bool VerifyEd25519(const unsigned char* signature, const unsigned char* message, size_t size,
                   const unsigned char* publicKey) {
    TSexp key, sig, data;
    // %b takes a length and then a pointer. The signature's first 32 bytes are r and the next 32
    // are s. A failed build returns false, and TSexp releases whatever was built.
    if (gcry_sexp_build(&key.value, nullptr,
                        "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(kPublicKeyBytes), publicKey) ||
        gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature, 32,
                        signature + 32) ||
        gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(size), message))
        return false;
    // libgcrypt returns 0 only for a signature that verifies.
    return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

} // namespace minisign_crypto

std::string Sha256Hex(int fd) {
    if (!minisign_crypto::Ready()) return {};
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_SHA256, 0) != 0) return {};
    // Reads in 64 KiB chunks.
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const int n = ::_read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
        // 0 is end of file; a negative read gives an empty result.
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
    // Each digest byte becomes two lowercase hex digits, high nibble first, so SHA-256 gives 64
    // characters.
    for (unsigned i = 0; i < gcry_md_get_algo_dlen(GCRY_MD_SHA256); ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    gcry_md_close(md);
    return hex;
}
