#pragma once
// One lock for the whole process: item operations of different archive components never
// overlap, even when two components drive the same files.
#include <mutex>

std::recursive_mutex& EngineLock();
