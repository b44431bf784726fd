#pragma once

// The CR LF lines of an FTP control connection, in UTF-8 or, for a server that does not
// speak UTF-8, in Windows-1252.

#include <cstddef>
#include <memory>
#include <string>

namespace RQ {

class netStreamBase;
class netStreamDeadline;

class ftpLineChannel {
 public:
  explicit ftpLineChannel(netStreamBase* stream);
  ~ftpLineChannel();
  ftpLineChannel(const ftpLineChannel&) = delete;
  ftpLineChannel& operator=(const ftpLineChannel&) = delete;

  // The lines of one reply, read while it lives: its first byte comes within the
  // stream's time-out, as every wait does; from then on the whole reply, every line of
  // it, must come within replyDeadline seconds, or the reading raises reply_too_slow and
  // the connection can no longer read (its receiving side is shut). A server that sends
  // a byte now and then thus holds its client no longer than that.
  class timedReply {
   public:
    explicit timedReply(ftpLineChannel& channel);
    ~timedReply();
    timedReply(const timedReply&) = delete;
    timedReply& operator=(const timedReply&) = delete;

   private:
    ftpLineChannel& channel_;
  };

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
  // The seconds a whole reply has from its first byte: replies are a few lines, which a
  // server sends at once, and even a long one over a slow link takes seconds.
  static constexpr double kReplyDeadline = 30;

  // True when the server does not speak UTF-8; the listing code reads it too.
  bool legacyCharset = false;
  // The owning connection's control stream (not owned).
  netStreamBase* stream;
  // The time of a whole reply (<= 0: none but the stream's time-out for each wait).
  double replyDeadline = kReplyDeadline;

 private:
  char readByte();

  // A reply is being read (timedReply), and the deadline that runs from its first byte.
  bool inReply_ = false;
  std::unique_ptr<netStreamDeadline> deadline_;
};

// Windows-1252 bytes up to the end or a zero byte as UTF-8; the five bytes the code page
// leaves undefined become "?".
std::string windows1252ToUtf8(const std::string& bytes);

}  // namespace RQ
