#pragma once

// The exception family of the RQ library. Every failure of the library is one of these
// classes (or, for a few set-up failures, a plain std::runtime_error): callers tell the
// causes apart by type and show what() in logs and error reports. No class adds data or
// virtual operations; each carries its message and nothing else, and the classes whose
// text never varies take it by default.

#include <stdexcept>
#include <string>

namespace RQ {

// Declares class NAME : BASE with a constructor from a message; DEFAULT_TEXT is the text
// a default-constructed object carries.
#define RQ_DECLARE_EXCEPTION(NAME, BASE, DEFAULT_TEXT)                 \
  class NAME : public BASE {                                           \
   public:                                                             \
    NAME() : BASE(DEFAULT_TEXT) {}                                     \
    explicit NAME(const char* message) : BASE(message) {}              \
    explicit NAME(const std::string& message) : BASE(message) {}       \
  };

// The thread's aborter fired during a wait or a check.
RQ_DECLARE_EXCEPTION(user_abort, std::runtime_error, "user abort")
RQ_DECLARE_EXCEPTION(not_implemented, std::runtime_error, "not implemented")
// Internal misuse or an impossible system result.
RQ_DECLARE_EXCEPTION(bug_check, std::runtime_error, "bug check")
// A number does not fit its target type; a handler for std::overflow_error sees it.
RQ_DECLARE_EXCEPTION(overflow, std::overflow_error, "overflow")
RQ_DECLARE_EXCEPTION(denied, std::runtime_error, "denied")

// Malformed data, a value out of range, a read that came up short, a limit exceeded.
RQ_DECLARE_EXCEPTION(invalid_input, std::runtime_error, "invalid input")
RQ_DECLARE_EXCEPTION(invalid_url, invalid_input, "invalid URL")
RQ_DECLARE_EXCEPTION(invalid_proxy_url, invalid_url, "invalid proxy URL")
// A reply cut short because the peer closed the connection (an FTP server that ended or
// was killed): malformed as a reply, and a lost connection for whoever says why.
RQ_DECLARE_EXCEPTION(reply_cut_short, invalid_input, "the server closed the connection")

// A socket or descriptor failed, the peer closed early or a descriptor reported an error.
// Retry loops catch this branch and nothing else.
RQ_DECLARE_EXCEPTION(network_error, std::runtime_error, "network error")
RQ_DECLARE_EXCEPTION(network_error_connect, network_error, "could not connect")
RQ_DECLARE_EXCEPTION(network_error_timeout, network_error, "network timeout")
// A server's reply began and did not end within the time a whole reply has (an FTP
// server that trickles its lines).
RQ_DECLARE_EXCEPTION(reply_too_slow, network_error_timeout, "the server's reply did not end in time")
RQ_DECLARE_EXCEPTION(exception_network_authentication, std::runtime_error, "Network authentication error")
RQ_DECLARE_EXCEPTION(function_interrupted, std::runtime_error, "function interrupted")

RQ_DECLARE_EXCEPTION(file_access_error, std::runtime_error, "file access error")
RQ_DECLARE_EXCEPTION(file_not_found, file_access_error, "file not found")
RQ_DECLARE_EXCEPTION(file_already_exists, file_access_error, "file already exists")
RQ_DECLARE_EXCEPTION(directory_not_empty, file_access_error, "directory not empty")

RQ_DECLARE_EXCEPTION(ftp_error, std::runtime_error, "FTP error")
RQ_DECLARE_EXCEPTION(ftp_error_login, ftp_error, "FTP login failed")
RQ_DECLARE_EXCEPTION(ftp_error_invalid_server_response, ftp_error, "Invalid FTP server response")
RQ_DECLARE_EXCEPTION(ftp_error_unknown_command, ftp_error, "Unknown command")
RQ_DECLARE_EXCEPTION(ftp_error_invalid_filename, ftp_error, "Invalid file name")
// A name with characters the server's character set lacks (a server that does not speak
// UTF-8): sent with stand-ins, two names could become one on the server.
RQ_DECLARE_EXCEPTION(ftp_error_name_charset, ftp_error_invalid_filename,
                     "The FTP server does not take UTF-8, and its character set (Windows-1252) lacks characters of this name")

// The errors that belong to a class of the library (the HTTP client, the XML parser, the
// HTTP server) live here so that the whole family is declared in one place; each of those
// classes names its own as a member type:
//   httpRequest::error = httpRequestError, httpRequest::bad_url = httpRequestBadURL,
//   httpRequest::invalid_reply = httpRequestInvalidReply,
//   httpRequest::auth_error = httpRequestAuthError, xmlParser::error = xmlParserError,
//   netServerHTTP::exception = netServerHTTPException,
//   netServerHTTP::bad_request = netServerHTTPBadRequest.
RQ_DECLARE_EXCEPTION(httpRequestError, std::runtime_error, "HTTP error")
RQ_DECLARE_EXCEPTION(httpRequestBadURL, httpRequestError, "invalid URL")
RQ_DECLARE_EXCEPTION(httpRequestInvalidReply, httpRequestError, "invalid server response")
RQ_DECLARE_EXCEPTION(httpRequestAuthError, httpRequestError, "authentication failure")
RQ_DECLARE_EXCEPTION(xmlParserError, invalid_input, "XML error")
RQ_DECLARE_EXCEPTION(netServerHTTPException, std::runtime_error, "HTTP Server Error")
RQ_DECLARE_EXCEPTION(netServerHTTPBadRequest, netServerHTTPException, "HTTP Server Error")

namespace UPnP {
// A UPnP action failed: the fault description of the reply, or "UPnP Error".
RQ_DECLARE_EXCEPTION(error, std::runtime_error, "UPnP Error")
}  // namespace UPnP

#undef RQ_DECLARE_EXCEPTION

// Throws the file exception that matches an error number of a failed file-system call:
// ENOTEMPTY, EEXIST and ENOENT have classes of their own, every other number is a plain
// file_access_error.
[[noreturn]] void throwFileErrorFor(int errorNumber);

}  // namespace RQ
