#pragma once
// The raise code an action fails with, for tests of the engine's failures.
#include <functional>

#include "archive/EQRException.h"

// The NativeError of the EQRException the action raises; -1 when it raises none.
inline int NativeErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQRException& e) {
        return e.NativeError;
    }
    return -1;
}
