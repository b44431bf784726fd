#pragma once

#include <string>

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
  // A setting's own text (a name, a host, effect settings) as the log shows it: it never
  // held a file name's bytes, so a lone surrogate in it (which a stored blob can hold)
  // becomes U+FFFD rather than the "\xNN" of a byte that never existed.
  static XStr SettingText(const XStr& text);

  // A log file's bytes as UTF-8 text with LF line ends, for showing it: UTF-16 after a
  // byte-order mark of either order (the logs' own form), UTF-8 after its mark, else
  // UTF-16LE when the text starts as ASCII in it (a copy that lost its mark), else UTF-8.
  // Whatever is no character (a lone surrogate, a stray byte, a last odd byte) becomes
  // U+FFFD; CR LF and a lone CR become LF.
  static std::string DecodeText(const std::string& bytes);
};
