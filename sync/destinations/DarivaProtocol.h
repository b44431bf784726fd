#pragma once

// The command channel of the dariva2000 phone app: every command and every reply is a
// map of texts, written as key, zero byte, value, zero byte for each pair in key order
// and ended by one more zero byte (an empty key). Numbers are plain decimal text. A
// reply with the key "error" reports a failure.
//
// Replies come from the phone, so reading them is bounded: each text, all texts of one
// reply together and the count of pairs have limits, and anything malformed raises
// RQ::invalid_input (or RQ::overflow for a number too large), never more.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace RQ {
class streamIn;
}

// One entry of a folder listing; the times are kept as the app sends them.
struct RemoteEntry {
  bool IsFolder = false;
  int64_t Size = 0;
  int64_t Accessed = 0;
  int64_t LastModified = 0;
  int64_t Created = 0;
};

// The app answered with "error"; its text is the value.
class errorRemote : public std::runtime_error {
public:
  explicit errorRemote(const std::string& text) : std::runtime_error(text) {}
};

// The app's error "Object not found".
class errorRemoteObjNotFound : public errorRemote {
public:
  errorRemoteObjNotFound() : errorRemote("Remote object not found") {}
};

class DarivaProtocol {
public:
  using CommandMap = std::map<std::string, std::string>;
  using Listing = std::map<std::string, RemoteEntry>;

  // One text of a reply (a key or a value) may hold this many bytes.
  static constexpr size_t kMaxString = 16777216;
  // All texts of one reply together: two full-sized texts.
  static constexpr uint64_t kMaxReplyBytes = 2 * uint64_t{kMaxString};
  // Pairs of one reply: a listing gives six per entry, so a folder may list 100,000
  // entries; more is no answer any real folder gives, and each pair costs memory.
  static constexpr size_t kMaxReplyPairs = 600000;

  // The message of a command: its pairs in key order (empty keys skipped), then a zero
  // byte. A key or value holding a zero byte raises RQ::invalid_input (it would read
  // back as other pairs).
  static std::string Encode(const CommandMap& command);
  // Reads the replies of one stream in blocks rather than a call per byte. Bytes read
  // beyond a reply stay for the next one.
  class ReplyReader {
  public:
    explicit ReplyReader(RQ::streamIn& source);
    ~ReplyReader();
    // One reply up to its empty key; a key that comes twice keeps its later value. A
    // stream that ends first, a text over kMaxString bytes, or a reply over the limits
    // raises RQ::invalid_input.
    CommandMap Next();
    // Bytes received beyond the replies read so far.
    size_t Pending() const;

  private:
    class Buffered;
    std::unique_ptr<Buffered> in_;
  };
  // One reply, which must be all the stream sends: the app speaks only when asked, so
  // bytes after its answer mean the channel is out of step (RQ::invalid_input).
  static CommandMap ReadReply(RQ::streamIn& in);
  // Raises errorRemoteObjNotFound or errorRemote when the reply carries "error".
  static void CheckReply(const CommandMap& reply);

  // Unsigned decimal text of digits only (empty reads as 0): another character raises
  // RQ::invalid_input, a value wider than bits (32 or 64) RQ::overflow.
  static uint64_t ReadNumber(const std::string& text, int bits);
  // A number as the app's signed fields keep it: values above the signed range raise
  // RQ::overflow.
  static int64_t ReadSigned(const std::string& text);
  // The entries of a "list" reply: keys "1-name", "1-isFolder", "1-size" ... up to the
  // first number without a name.
  static Listing ParseListing(const CommandMap& reply);
};
