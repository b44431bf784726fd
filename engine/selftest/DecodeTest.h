#pragma once

// The console decode test: decodes one file with its module, collects every error line
// the module reports on the way and prints a verdict ("Decoded OK" or "Decoded with
// errors:" and the lines) on standard output (or outputFd). 0 when the file decoded
// without errors, 1 otherwise. The path is UTF-8; a leading "~" is the home folder.
int DecodeTest(const char* pathUTF8);
int DecodeTest(const char* pathUTF8, int outputFd);
