#include "rq/exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

// Throws an exception of type E made without a message and answers what a handler of
// type H caught, or "(not caught)".
template <typename E, typename H>
std::string CaughtAs() {
  try {
    try {
      throw E();
    } catch (const H& e) {
      return e.what();
    }
  } catch (...) {
    return "(not caught)";
  }
}

TEST(RQExceptions, FixedTextsAndBranches) {
  EXPECT_EQ((CaughtAs<RQ::user_abort, std::runtime_error>()), "user abort");
  EXPECT_EQ((CaughtAs<RQ::not_implemented, std::runtime_error>()), "not implemented");
  EXPECT_EQ((CaughtAs<RQ::bug_check, std::runtime_error>()), "bug check");
  EXPECT_EQ((CaughtAs<RQ::overflow, std::overflow_error>()), "overflow");
  EXPECT_EQ((CaughtAs<RQ::overflow, std::runtime_error>()), "overflow");
  EXPECT_EQ((CaughtAs<RQ::overflow, RQ::invalid_input>()), "(not caught)");
  EXPECT_EQ((CaughtAs<RQ::invalid_proxy_url, RQ::invalid_input>()), "invalid proxy URL");
  EXPECT_EQ((CaughtAs<RQ::invalid_proxy_url, RQ::invalid_url>()), "invalid proxy URL");
  EXPECT_EQ((CaughtAs<RQ::xmlParserError, RQ::invalid_input>()), "XML error");
  EXPECT_EQ((CaughtAs<RQ::network_error_connect, RQ::network_error>()), "could not connect");
  EXPECT_EQ((CaughtAs<RQ::network_error_timeout, RQ::network_error>()), "network timeout");
  EXPECT_EQ((CaughtAs<RQ::exception_network_authentication, RQ::network_error>()), "(not caught)");
  EXPECT_EQ((CaughtAs<RQ::function_interrupted, std::runtime_error>()), "function interrupted");
  EXPECT_EQ((CaughtAs<RQ::file_not_found, RQ::file_access_error>()), "file not found");
  EXPECT_EQ((CaughtAs<RQ::file_already_exists, RQ::file_access_error>()), "file already exists");
  EXPECT_EQ((CaughtAs<RQ::directory_not_empty, RQ::file_access_error>()), "directory not empty");
  EXPECT_EQ((CaughtAs<RQ::httpRequestInvalidReply, RQ::httpRequestError>()), "invalid server response");
  EXPECT_EQ((CaughtAs<RQ::httpRequestBadURL, RQ::httpRequestError>()), "invalid URL");
  EXPECT_EQ((CaughtAs<RQ::httpRequestAuthError, RQ::httpRequestError>()), "authentication failure");
  EXPECT_EQ((CaughtAs<RQ::ftp_error_unknown_command, RQ::ftp_error>()), "Unknown command");
  EXPECT_EQ((CaughtAs<RQ::ftp_error_invalid_filename, RQ::ftp_error>()), "Invalid file name");
  EXPECT_EQ((CaughtAs<RQ::netServerHTTPBadRequest, RQ::netServerHTTPException>()), "HTTP Server Error");
  EXPECT_EQ((CaughtAs<RQ::UPnP::error, std::runtime_error>()), "UPnP Error");
  // Cancellation is no network failure: retry loops that catch that branch let it pass.
  EXPECT_EQ((CaughtAs<RQ::user_abort, RQ::network_error>()), "(not caught)");
  EXPECT_EQ((CaughtAs<RQ::user_abort, RQ::invalid_input>()), "(not caught)");
  EXPECT_EQ((CaughtAs<RQ::file_not_found, RQ::network_error>()), "(not caught)");
}

TEST(RQExceptions, MessageIsKept) {
  try {
    throw RQ::denied("no access to this share");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no access to this share");
  }
  try {
    throw RQ::ftp_error_login(std::string("530 Login incorrect."));
  } catch (const RQ::ftp_error& e) {
    EXPECT_STREQ(e.what(), "530 Login incorrect.");
  }
  try {
    throw RQ::invalid_input("Invalid server response");
  } catch (const RQ::invalid_input& e) {
    EXPECT_STREQ(e.what(), "Invalid server response");
  }
}

TEST(RQExceptions, FileErrorNumbers) {
  struct Case {
    int number;
    const char* text;
    std::function<bool(const RQ::file_access_error&)> isType;
  };
  const Case cases[] = {
      {ENOTEMPTY, "directory not empty", [](auto& e) { return dynamic_cast<const RQ::directory_not_empty*>(&e) != nullptr; }},
      {EEXIST, "file already exists", [](auto& e) { return dynamic_cast<const RQ::file_already_exists*>(&e) != nullptr; }},
      {ENOENT, "file not found", [](auto& e) { return dynamic_cast<const RQ::file_not_found*>(&e) != nullptr; }},
      {EACCES, "file access error", [](auto& e) { return typeid(e) == typeid(RQ::file_access_error); }},
      {EIO, "file access error", [](auto& e) { return typeid(e) == typeid(RQ::file_access_error); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      RQ::throwFileErrorFor(c.number);
      ADD_FAILURE() << "nothing thrown";
    } catch (const RQ::file_access_error& e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_TRUE(c.isType(e));
    }
  }
}

}  // namespace
