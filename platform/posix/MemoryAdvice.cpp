/*
 * Asks the kernel for transparent huge pages over the whole pages inside a range, and does nothing
 * where MADV_HUGEPAGE is not defined.
 */
#include "platform/MemoryAdvice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void AdviseHugePageRange(void* begin, void* end) {
#ifdef MADV_HUGEPAGE
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t from = reinterpret_cast<uintptr_t>(begin);
    uintptr_t to = reinterpret_cast<uintptr_t>(end);
    // Rounds begin up and end down to page edges: with 4096-byte pages, 0x1010 to 0x5000 becomes
    // 0x2000 to 0x5000, and a range inside one page gives nothing.
    from = (from + page - 1) & ~(page - 1);
    to &= ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)end;
#endif
}
