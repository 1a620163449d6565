#include "platform/TempFileRegistry.h"

#include <atomic>
#include <cstring>

#include "platform/SystemCalls.h"

namespace {

// A fixed table: the removal runs from a signal (or console control) handler, which may come at
// any moment on another thread and may neither allocate nor lock.
constexpr int kSlots = 32;
constexpr size_t kMaxPath = 4096;

struct Slot {
    std::atomic<int> state{0}; // 0 free, 1 being filled or emptied, 2 holds a path
    char path[kMaxPath];
};

Slot slots[kSlots];

} // namespace

void TTempFileMark::Set(const std::string& path) {
    Clear();
    if (path.empty() || path.size() >= kMaxPath) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(2);
        slot_ = i;
        return;
    }
}

void TTempFileMark::Clear() noexcept {
    if (slot_ < 0) return;
    slots[slot_].state.store(1);
    slots[slot_].path[0] = '\0';
    slots[slot_].state.store(0);
    slot_ = -1;
}

void RemoveRegisteredTempFiles() noexcept {
    for (Slot& slot : slots)
        if (slot.state.load() == 2) RemoveTempFileNow(slot.path);
}
