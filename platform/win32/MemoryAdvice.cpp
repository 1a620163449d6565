#include "platform/MemoryAdvice.h"

// Large pages on Windows need a privilege and an allocation of their own: no hint to give.
void AdviseHugePageRange(void*, void*) {}
