#pragma once

// The "-transmuter" mode of the executable: one conversion described by the process
// arguments (or by the command file that "-kvcmd=<path>" names). Returns the exit
// status: 0 when the conversion succeeded, 1 when it failed.
int TransmuterMain(int argc, const char* const* argv);
