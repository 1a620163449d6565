#pragma once
// What the signature check needs from a crypto library; each system's file supplies it, the
// minisign format around it is shared.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace minisign_crypto {

inline constexpr size_t kPublicKeyBytes = 32; // Ed25519
inline constexpr size_t kSignatureBytes = 64; // Ed25519
inline constexpr size_t kPrehashBytes = 64;   // BLAKE2b-512

// The library is set up; false when it cannot be.
bool Ready();
// Strict base64 (with padding, nothing around it) of exactly size bytes; nullopt for anything
// else.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text, size_t size);
// The BLAKE2b-512 of the bytes into hash (kPrehashBytes).
void Blake2b512(const unsigned char* data, size_t size, unsigned char* hash);
// BLAKE2b-512 over bytes that come in pieces.
class TBlake2b512 {
public:
    TBlake2b512();
    ~TBlake2b512();
    TBlake2b512(const TBlake2b512&) = delete;
    TBlake2b512& operator=(const TBlake2b512&) = delete;
    void Update(const unsigned char* data, size_t size);
    // The hash of every piece so far (kPrehashBytes); the state stays usable.
    void Final(unsigned char* hash) const;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
// Whether signature (kSignatureBytes) is publicKey's (kPublicKeyBytes) Ed25519 signature over
// the message.
bool VerifyEd25519(const unsigned char* signature, const unsigned char* message, size_t size,
                   const unsigned char* publicKey);

} // namespace minisign_crypto
