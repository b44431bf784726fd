#pragma once

// The application mode, from the single-instance lock to the shutdown: what the program
// runs when it is started without "-transmuter". Answers the exit code (-1 when another
// instance runs or the profile's lock cannot be opened).
//
// Options of its own: "--screenshots <folder>" writes a PNG of each window once it is
// shown, into the folder, and quits (tests and the demo).
int OrbisyncApplicationRun(int argc, char** argv);
