#include "sync/destinations/DarivaProtocol.h"

#include <algorithm>
#include <cstring>

#include "rq/exceptions.h"
#include "rq/streamIn.h"

std::string DarivaProtocol::Encode(const CommandMap& command) {
  std::string message;
  for (const auto& [key, value] : command) {
    if (key.empty()) continue;
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) throw RQ::invalid_input();
    message.append(key);
    message.push_back('\0');
    message.append(value);
    message.push_back('\0');
  }
  message.push_back('\0');
  return message;
}

// What has arrived is taken in one call and scanned in memory for the zero bytes: a
// reply of many small texts, or of one large one, costs a few receives, not one per byte.
class DarivaProtocol::ReplyReader::Buffered {
public:
  explicit Buffered(RQ::streamIn& source) : source_(source), buffer_(65536) {}

  // The bytes up to the next zero byte (consumed, not kept). More than cap bytes before
  // it, or a stream that ends first, raise RQ::invalid_input.
  std::string Text(size_t cap) {
    std::string text;
    for (;;) {
      if (at_ == end_) Refill();
      const char* from = buffer_.data() + at_;
      const void* zero = std::memchr(from, 0, end_ - at_);
      const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - from) : end_ - at_;
      if (text.size() + n > cap) throw RQ::invalid_input();
      text.append(from, n);
      at_ += n;
      if (zero) {
        ++at_;
        return text;
      }
    }
  }
  size_t Pending() const { return end_ - at_; }

private:
  void Refill() {
    // At least one byte (or the end), then whatever else is there already.
    at_ = end_ = 0;
    if (source_.read(buffer_.data(), 1) == 0) throw RQ::invalid_input();
    end_ = 1 + static_cast<size_t>(source_.readAvailable(buffer_.data() + 1, buffer_.size() - 1));
  }

  RQ::streamIn& source_;
  std::vector<char> buffer_;
  size_t at_ = 0;
  size_t end_ = 0;
};

DarivaProtocol::ReplyReader::ReplyReader(RQ::streamIn& source) : in_(std::make_unique<Buffered>(source)) {}

DarivaProtocol::ReplyReader::~ReplyReader() = default;

DarivaProtocol::CommandMap DarivaProtocol::ReplyReader::Next() {
  // Each text is capped, and so are all of them together and the count of pairs: a
  // hostile stream of many small pairs must not grow the map without bound.
  CommandMap reply;
  uint64_t total = 0;
  size_t pairs = 0;
  auto next = [&] {
    const uint64_t left = kMaxReplyBytes - total;
    std::string text = in_->Text(static_cast<size_t>(std::min<uint64_t>(kMaxString, left)));
    total += text.size();
    return text;
  };
  for (;;) {
    std::string key = next();
    if (key.empty()) return reply;
    if (++pairs > kMaxReplyPairs) throw RQ::invalid_input();
    std::string value = next();
    reply[std::move(key)] = std::move(value);
  }
}

size_t DarivaProtocol::ReplyReader::Pending() const { return in_->Pending(); }

DarivaProtocol::CommandMap DarivaProtocol::ReadReply(RQ::streamIn& in) {
  ReplyReader reader(in);
  CommandMap reply = reader.Next();
  if (reader.Pending() != 0) throw RQ::invalid_input("the app sent more than its answer");
  return reply;
}

void DarivaProtocol::CheckReply(const CommandMap& reply) {
  const auto error = reply.find("error");
  if (error == reply.end()) return;
  if (error->second == "Object not found") throw errorRemoteObjNotFound();
  throw errorRemote(error->second);
}

uint64_t DarivaProtocol::ReadNumber(const std::string& text, int bits) {
  const uint64_t limit = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw RQ::invalid_input();
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) throw RQ::overflow();
    value = value * 10 + digit;
  }
  return value;
}

int64_t DarivaProtocol::ReadSigned(const std::string& text) {
  return static_cast<int64_t>(ReadNumber(text, 63));
}

DarivaProtocol::Listing DarivaProtocol::ParseListing(const CommandMap& reply) {
  Listing listing;
  for (uint64_t n = 1;; ++n) {
    const std::string prefix = std::to_string(n) + "-";
    const auto name = reply.find(prefix + "name");
    if (name == reply.end()) break;
    RemoteEntry entry;
    if (const auto it = reply.find(prefix + "isFolder"); it != reply.end()) entry.IsFolder = it->second != "0";
    if (const auto it = reply.find(prefix + "size"); it != reply.end()) entry.Size = ReadSigned(it->second);
    if (const auto it = reply.find(prefix + "lastModified"); it != reply.end())
      entry.LastModified = ReadSigned(it->second);
    if (const auto it = reply.find(prefix + "created"); it != reply.end()) entry.Created = ReadSigned(it->second);
    if (const auto it = reply.find(prefix + "accessed"); it != reply.end()) entry.Accessed = ReadSigned(it->second);
    listing[name->second] = entry;
  }
  return listing;
}

