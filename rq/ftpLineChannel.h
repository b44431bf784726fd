#pragma once

// The CR LF lines of an FTP control connection, in UTF-8 or, for a server that does not
// speak UTF-8, in Windows-1252.

#include <cstddef>
#include <string>

namespace RQ {

class netStreamBase;

class ftpLineChannel {
 public:
  explicit ftpLineChannel(netStreamBase* stream) : stream(stream) {}

  // Sends the text and CR LF. A CR, LF or NUL inside the text would end the command early
  // and let the rest of it (a tag that became a file name) run as a command of its own, so
  // such text is refused with ftp_error_invalid_filename before anything is sent. In the
  // legacy character set the text is sent as Windows-1252; text that is not valid UTF-8
  // is refused there as well rather than cut at the bad byte, and text with characters
  // Windows-1252 lacks with ftp_error_name_charset: stand-ins for them would let two names
  // become one file on the server.
  void sendLine(const std::string& text);
  // The checks of sendLine alone, for a command that must be known good before a data
  // connection is opened for it.
  void checkLine(const std::string& text) const;
  // One line without its end: a CR is dropped wherever it occurs, LF ends the line. More
  // than kMaxLineLength characters, or the end of the stream before the LF, throw
  // invalid_input. Legacy lines are turned from Windows-1252 into UTF-8.
  std::string readLine();

  static constexpr size_t kMaxLineLength = 1024;

  // True when the server does not speak UTF-8; the listing code reads it too.
  bool legacyCharset = false;
  // The owning connection's control stream (not owned).
  netStreamBase* stream;
};

// Windows-1252 bytes up to the end or a zero byte as UTF-8; the five bytes the code page
// leaves undefined become "?".
std::string windows1252ToUtf8(const std::string& bytes);

}  // namespace RQ
