#pragma once
// How long the HTTP client waits before it gives up, unless its user says otherwise.
#include <cstdint>

// Host lookup and connect together.
inline constexpr int32_t DefaultConnectTimeOutMs = 30000;
// Silence while sending, reading the header or reading the body: no byte for this long.
inline constexpr int32_t DefaultSilenceTimeOutMs = 60000;
