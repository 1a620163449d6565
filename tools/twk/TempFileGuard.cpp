/*
 * Hands interrupt handling to the registry of temporary files.
 */
#include "tools/twk/TempFileGuard.h"

#include "platform/TempFileRegistry.h"

void InstallTempFileGuard() {
    RemoveTempFilesOnInterrupt();
}
