#pragma once

// The "-transmuter" mode of the executable: one conversion described by the process
// arguments (or by the command file that "-kvcmd=<path>" names). Returns the exit
// status: 0 when the conversion succeeded, 1 when it failed.
int TransmuterMain(int argc, const char* const* argv);

// The same with the console, error and standard-input descriptors given (-1: 1, 2 and
// 0). Without arguments (argv null or nothing after the program path) the converter
// reads the process's own command line.
int TransmuterMainEx(int argc, const char* const* argv, int outputFd, int errorFd, int inputFd);
