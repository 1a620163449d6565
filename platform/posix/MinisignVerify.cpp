// The signature check's crypto through libsodium.
#include "platform/MinisignVerify.h"

#include <sodium.h>

#include <cerrno>
#include <unistd.h>

#include "platform/MinisignCrypto.h"

namespace minisign_crypto {

static_assert(kPublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignatureBytes == crypto_sign_BYTES);
static_assert(kPrehashBytes == crypto_generichash_BYTES_MAX);

bool Ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text, size_t size) {
    std::vector<unsigned char> bytes(size + 1);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

void Blake2b512(const unsigned char* data, size_t size, unsigned char* hash) {
    crypto_generichash(hash, kPrehashBytes, data, size, nullptr, 0);
}

struct TBlake2b512::TState {
    crypto_generichash_state value;
};

TBlake2b512::TBlake2b512() : state_(std::make_unique<TState>()) {
    Ready();
    crypto_generichash_init(&state_->value, nullptr, 0, kPrehashBytes);
}

TBlake2b512::~TBlake2b512() = default;

void TBlake2b512::Update(const unsigned char* data, size_t size) {
    crypto_generichash_update(&state_->value, data, size);
}

void TBlake2b512::Final(unsigned char* hash) const {
    // Finishing consumes the state: a copy keeps this one going.
    crypto_generichash_state copy = state_->value;
    crypto_generichash_final(&copy, hash, kPrehashBytes);
}

bool VerifyEd25519(const unsigned char* signature, const unsigned char* message, size_t size,
                   const unsigned char* publicKey) {
    return crypto_sign_verify_detached(signature, message, size, publicKey) == 0;
}

} // namespace minisign_crypto

std::string Sha256Hex(int fd) {
    if (!minisign_crypto::Ready()) return {};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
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
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}
