#include "platform/TempFileRegistry.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// A fixed table: a signal handler may neither allocate nor lock.
constexpr int kSlots = 32;

struct Slot {
    std::atomic<int> state{0}; // 0 free, 1 being filled or emptied, 2 holds a path
    char path[PATH_MAX];
};

Slot slots[kSlots];

} // namespace

void TTempFileMark::Set(const std::string& path) {
    Clear();
    if (path.empty() || path.size() >= PATH_MAX) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(2);
        slot_ = i;
        return;
    }
}

int TTempFileMark::CreateFile(std::string& pattern, int flags) {
    sigset_t block, saved;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    const int fd = ::mkostemp(pattern.data(), flags);
    const int error = errno;
    if (fd >= 0) Set(pattern);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return fd;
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
        if (slot.state.load() == 2) ::unlink(slot.path);
}
