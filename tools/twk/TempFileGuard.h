#pragma once
// SIGINT, SIGTERM and SIGHUP remove the temporary files the engine has registered
// (platform/TempFileRegistry.h) and then end the process as the signal would have.
void InstallTempFileGuard();
