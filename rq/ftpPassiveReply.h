#pragma once

// The answers to PASV ("227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)") and EPSV
// ("229 Entering Extended Passive Mode (|||port|)"), read strictly: they come from the
// server and decide where our data connections go.

#include <cstdint>
#include <string>

namespace RQ {

struct ftpPassiveAddress {
  // The address the answer names, dotted; for EPSV empty (the control connection's peer).
  std::string host;
  uint16_t port = 0;
};

// The text between the first "(" and the last ")" must be six decimal numbers of 0 to
// 255 separated by ","; the port must not be 0. Anything else throws ftp_error
// "FTP: Invalid PASV reply".
ftpPassiveAddress parsePasvReply(const std::string& text);
// Between "(" and ")": a delimiter character (printable ASCII other than digits), two
// empty fields, a port of 1 to 65535 and the closing delimiter. Anything else throws
// ftp_error "FTP: Invalid EPSV reply".
ftpPassiveAddress parseEpsvReply(const std::string& text);

}  // namespace RQ
