#pragma once

#include <cstddef>

#include "foundation/text/XStr.h"

class XStrList;

// The application log: "AppLog.txt" in the program data folder, one file per run, UTF-8
// with a byte-order mark, the previous run's log kept beside it as "AppLog-previous.txt".
// Every write is one piece of text appended under one process-wide recursive lock, so
// texts of different threads never mix within a write and a write made while formatting
// another (a formatter that logs) cannot deadlock. Nothing is added to the texts: no time
// stamp, no line end. Failures are silent; a log that cannot be opened receives nothing.
class AppLog {
public:
    // Appends the bytes as they are. The first write of the process that finds the program
    // data folder set opens the log: the old one is moved aside and a new one begun.
    static void WriteUTF8(const char* text);
    static void WriteUTF8(const char* bytes, size_t length);
    static void WriteW(const wchar_t* text);
    // Formats with the X layer's formatter (see XStr::PrintFStatic).
    template <class... Args>
    static void WriteF(const wchar_t* format, const Args&... args) {
        WriteW(XStr::PrintFStatic(format, args...).p);
    }
    // Each item on a line of its own.
    static void WriteList(const XStrList& list);

    // A line that must reach someone (a setting that could not be saved, a service the
    // machine lacks): appended to the application log like WriteUTF8 when this process has
    // the log open and the log takes it, otherwise written to standard error in one piece.
    // A process that never names a program data folder (a converter child, a tool) has no application log, and
    // its standard error is what its parent reads or what the debug log takes in.
    static void WriteNotice(const char* text);

    // The head of a run's log: the program's name and process id, its version, where its
    // temporary files go, the operating system and the processor type, a line each.
    static void startup(const wchar_t* name, const wchar_t* version);

    // Opens "<name>.txt" in the "Kavora" application-data folder for a log of its own
    // (the folder is not created), moving an existing one to "<name>-prev.txt" first; the
    // name is Windows-1252. Returns the descriptor for the caller to write and close, or -1.
    static int OpenNamedLog(const char* name);

    // The log's path once it is open; empty before.
    static XStr GetPath();
};
