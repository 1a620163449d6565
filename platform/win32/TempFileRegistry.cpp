#include "platform/TempFileRegistry.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "platform/win32/WinApi.h"

namespace {

// A fixed table: the removal runs from a console control or signal handler, which may come
// at any moment on another thread.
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

// The pattern's trailing "XXXXXX" is replaced until a new file is made; flags that ask for a
// descriptor not inherited by child processes are what every descriptor here already is.
int TTempFileMark::CreateFile(std::string& pattern, int) {
    constexpr size_t kRandom = 6;
    if (pattern.size() < kRandom || pattern.compare(pattern.size() - kRandom, kRandom, "XXXXXX")) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        pattern.replace(pattern.size() - kRandom, kRandom, win32::RandomSuffix());
        const int fd = win32::OpenFd(pattern, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0) {
            Set(pattern);
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return -1;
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
        if (slot.state.load() == 2) win32::RemoveFile(slot.path);
}
