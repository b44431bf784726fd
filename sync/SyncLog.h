#pragma once

#include "foundation/text/XStr.h"

class XFile;

// The sync logs ("SyncLog.txt" and the dated detailed logs): UTF-16LE text with a
// byte-order mark, appended line by line with CR LF. The destinations write their lines
// into the detailed log through the same writer, so one file never mixes encodings.
class SyncLog {
public:
  // Opens (or creates) a log for appending; an empty file first gets the byte-order mark.
  // False when the file cannot be opened: writes to it then do nothing.
  static bool OpenForAppend(XFile& log, const wchar_t* path);
  // Appends the text and CR LF; nothing when log is null or not open. Characters beyond
  // the 16-bit range become surrogate pairs, invalid ones U+FFFD.
  static void WriteLine(XFile* log, const XStr& text);
  // Appends the text without a line end.
  static void WriteText(XFile* log, const XStr& text);
  // The line into both logs.
  static void WriteBoth(XFile* summary, XFile* detailed, const XStr& text);
};
