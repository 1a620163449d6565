// A toolkit on Windows waits in the thread's message queue: the layer never asks a bridge to.
#include "platform/EventLayer.h"
#include "tests/platform/LoopbackPeer.h"

void WaitForAny(std::vector<pollfd>&, int) {}
