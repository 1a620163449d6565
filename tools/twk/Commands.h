#pragma once
// Each subcommand gets the arguments after its name; returns the exit status
// (0 done, 1 failed, 2 usage error).
int RunGet(int argc, char** argv);
int RunList(int argc, char** argv);
int RunExtract(int argc, char** argv);
int RunTest(int argc, char** argv);
int RunCreate(int argc, char** argv);
int RunAdd(int argc, char** argv);
int RunDelete(int argc, char** argv);
