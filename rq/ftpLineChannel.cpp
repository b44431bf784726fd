/*
 * Writes commands and reads reply lines on an FTP control stream, converting to and from
 * Windows-1252 for legacy servers. Commands are checked in full before any byte is written.
 * Replies are read byte by byte, and while a timedReply lives, the first byte starts a deadline
 * that the later reads share.
 */
#include "rq/ftpLineChannel.h"

#include <string>

#include "rq/charEncodings.h"
#include "rq/exceptions.h"
#include "rq/netStreamBase.h"
#include "rq/netStreamDeadline.h"

namespace RQ {

ftpLineChannel::ftpLineChannel(netStreamBase* stream) : stream(stream) {}

// Defined here, where netStreamDeadline is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
ftpLineChannel::~ftpLineChannel() = default;

ftpLineChannel::timedReply::timedReply(ftpLineChannel& channel) : channel_(channel) {
  channel_.deadline_.reset();
  channel_.inReply_ = true;
}

ftpLineChannel::timedReply::~timedReply() {
  channel_.inReply_ = false;
  channel_.deadline_.reset();
}

void ftpLineChannel::checkLine(const std::string& text) const {
  // The length 3 is given because the set contains a NUL, at which a plain literal would end.
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) throw ftp_error_invalid_filename();
  if (!legacyCharset) return;
  if (!isValidUtf8(text.c_str())) throw ftp_error_invalid_filename();
  for (size_t position = 0;;) {
    const uint32_t c = utf8DecodeNext(text.data(), position, text.size());
    // NUL was refused above, so 0 here means the end of the text.
    if (c == 0) break;
    uint8_t byte;
    if (c > 0x7F && !unicodeToCp1252(byte, c)) throw ftp_error_name_charset();
  }
}

void ftpLineChannel::sendLine(const std::string& text) {
  checkLine(text);
  std::string line;
  if (legacyCharset) {
    line = utf8ToCp1252(text.data(), text.size());
  } else {
    line = text;
  }
  line += "\r\n";
  stream->write(line.data(), line.size());
}

char ftpLineChannel::readByte() {
  char c;
  if (!deadline_) {
    if (stream->read(&c, 1) != 1) throw reply_cut_short();
    // The reply's first byte starts its time.
    if (inReply_ && replyDeadline > 0) deadline_ = std::make_unique<netStreamDeadline>(*stream, replyDeadline);
    return c;
  }
  try {
    if (deadline_->read(&c, 1) != 1) throw reply_cut_short();
  } catch (const network_error&) {
    // Only a failure after the deadline has expired becomes reply_too_slow; other network errors
    // pass unchanged.
    if (!deadline_->expired()) throw;
    throw reply_too_slow("its reply did not end within " + std::to_string(static_cast<int>(replyDeadline)) +
                         " s of its first byte");
  }
  return c;
}

std::string ftpLineChannel::readLine() {
  std::string line;
  for (;;) {
    const char c = readByte();
    if (c == '\r') continue;
    if (c == '\n') break;
    // Tested before appending, so a line of exactly kMaxLineLength bytes is still accepted.
    if (line.size() >= kMaxLineLength) throw invalid_input();
    line += c;
  }
  return legacyCharset ? windows1252ToUtf8(line) : line;
}

std::string windows1252ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char byte : bytes) {
    if (byte == 0) break;
    uint32_t codePoint;
    if (!cp1252ToUnicode(codePoint, byte)) {
      out += '?';
      continue;
    }
    char encoded[6];
    out.append(encoded, utf8Encode(codePoint, encoded));
  }
  return out;
}

}  // namespace RQ
