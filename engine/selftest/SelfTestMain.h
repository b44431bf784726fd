#pragma once

// The test tools as converter-mode options of the executable:
//   -transmuter -decodetest=<file>   decodes the file and prints the verdict (DecodeTest);
//   -transmuter -benchmark           runs the decode benchmark, one line per vector;
//   -testvectors=<base address>      the test-vector server for this run, in place of
//                                    the setting.
// Answers false when the arguments ask for neither tool (the converter runs as usual);
// otherwise runs the tool and leaves its exit status (0 success, 1 failure) in status.
bool SelfTestMain(int argc, const char* const* argv, int& status);
