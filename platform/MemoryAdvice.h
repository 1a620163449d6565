#pragma once
// Hints to the system's memory manager. A hint that is refused changes nothing.

// Offers the whole pages between begin and end to transparent huge pages (Linux); elsewhere
// nothing happens.
void AdviseHugePageRange(void* begin, void* end);
