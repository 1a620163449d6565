// The signature check's crypto through libsodium.
#include "platform/MinisignVerify.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <cerrno>
#include <memory>
#include <unistd.h>

#include "platform/MinisignCrypto.h"

namespace minisign_crypto {

// Buffers sized by these constants match libsodium's Ed25519 key and signature sizes and its
// largest BLAKE2b output.
static_assert(kPublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignatureBytes == crypto_sign_BYTES);
static_assert(kPrehashBytes == crypto_generichash_BYTES_MAX);

bool Ready() {
    // sodium_init runs once, through the static's initialisation, and a negative result is
    // remembered as not ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text, size_t size) {
    std::vector<unsigned char> bytes(size + 1);
    size_t length = 0;
    const char* end = nullptr;
    // The decode is accepted only if all of text is consumed and it gives exactly size bytes, so
    // short input, longer input and trailing characters are all rejected.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

void Blake2b512(const unsigned char* data, size_t size, unsigned char* hash) {
    // Computes an unkeyed one-shot BLAKE2b hash of kPrehashBytes bytes.
    crypto_generichash(hash, kPrehashBytes, data, size, nullptr, 0);
}

struct TBlake2b512::TState {
    crypto_generichash_state value;
};

TBlake2b512::TBlake2b512() : state_(std::make_unique<TState>()) {
    // Ready is called first so libsodium is initialised before the state is.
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
    // Checks a detached Ed25519 signature, and returns true only when it is valid for message and
    // publicKey.
    return crypto_sign_verify_detached(signature, message, size, publicKey) == 0;
}

} // namespace minisign_crypto

// Reads fd from its current position to end of file in 1 MiB chunks, retrying on EINTR, and
// returns the lowercase hex of the SHA-256 digest (64 characters), or an empty string on any
// failure.
std::string Sha256Hex(int fd) {
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1) return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
    // Sized for the largest digest plus sodium_bin2hex's terminating NUL.
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    sodium_bin2hex(hex, sizeof hex, digest, size);
    return hex;
}
