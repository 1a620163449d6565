#pragma once
// What the signature check needs from a crypto library; each system's file supplies it, the
// minisign format around it is shared.
#include <cstddef>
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
// Whether signature (kSignatureBytes) is publicKey's (kPublicKeyBytes) Ed25519 signature over
// the message.
bool VerifyEd25519(const unsigned char* signature, const unsigned char* message, size_t size,
                   const unsigned char* publicKey);

} // namespace minisign_crypto
