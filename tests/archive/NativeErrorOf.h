#pragma once
// The raise code an action fails with, for tests of the engine's failures.
#include <functional>
#include <optional>
#include <ostream>

#include "archive/EQRException.h"

inline std::ostream& operator<<(std::ostream& out, QRCode code) {
    return out << "QRCode " << NativeCode(code);
}

// The code of the EQRException the action raises; none when it raises nothing.
inline std::optional<QRCode> NativeErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQRException& e) {
        return e.Code();
    }
    return std::nullopt;
}
