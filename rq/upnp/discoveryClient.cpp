/*
 * Keeps one client's table of devices, keyed by USN, up to date from SSDP messages. onMessage
 * adds, refreshes or removes an entry and queues resolve on the pool, which gets the description
 * through the owner and attaches it; the getters show only entries that have one. expire removes
 * entries whose time is up, and USNs in kept are spared by it and by byebye messages. The mutex
 * guards the table, the kept set and changeCount, which rises with changes so that callers can
 * poll cheaply. saveState and loadState carry the table and the kept set over to a later client.
 */
#include "rq/upnp/discoveryClient.h"

#include <cstring>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/httpText.h"
#include "rq/numberText.h"
#include "rq/stringEdit.h"
#include "rq/threadPool.h"
#include "rq/upnp/discovery.h"
#include "rq/upnp/ssdpSockets.h"
#include "rq/wildcardMatch.h"

namespace RQ::UPnP {

namespace {

// saveState writes these bytes first and snapshotReader refuses input that does not begin with
// them, so changing them makes existing snapshots unreadable.
const uint8_t kSignature[16] = {0xb4, 0x22, 0x52, 0xf6, 0x5f, 0x42, 0x6c, 0x44,
                                0xb1, 0x50, 0x19, 0xb4, 0xf5, 0xc1, 0x92, 0x1c};
// A text of exactly this many bytes is still read; one more byte throws.
constexpr size_t kMaxSnapshotText = 16777216;

// Folds ASCII letters only, independent of the locale, as header names may come in any case.
bool startsWithNoCase(const std::string& line, const char* name) {
  const size_t length = std::strlen(name);
  if (line.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    char a = line[i], b = name[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// The last colon-separated part as a decimal number; text that is no number counts 0.
uint64_t versionOf(const std::string& text) {
  // "urn:x:device:y:2" gives 2. Without a colon rfind returns npos, and adding 1 wraps it to 0, so
  // the whole text is taken.
  const std::string last = text.substr(text.rfind(':') + 1);
  try {
    return decimalToUInt64(last.data(), last.size());
  } catch (const std::exception&) {
    return 0;
  }
}

// The closing zero makes an empty text a single zero byte, which the snapshot uses to mark the end
// of each list.
void writeText(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Reads a snapshot strictly front to back and throws invalid_input instead of reading past its
// end. It keeps only a reference, so the bytes must outlive the reader. signature has to be called
// first, because it moves the position past the opening bytes.
class snapshotReader {
 public:
  explicit snapshotReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  std::string text() {
    std::string value;
    for (;;) {
      if (at_ >= bytes_.size()) throw invalid_input("invalid input");
      const uint8_t c = bytes_[at_++];
      if (c == 0) return value;
      if (value.size() >= kMaxSnapshotText) throw invalid_input("invalid input");
      value.push_back(static_cast<char>(c));
    }
  }
  double number() {
    // The position does not pass the end, since each step forward is checked first, so this
    // unsigned subtraction cannot wrap.
    if (bytes_.size() - at_ < 8) throw invalid_input("invalid input");
    uint64_t bits = 0;
    // The lowest byte is stored first, so assembling starts from the last one. This mirrors the
    // loop in saveState and does not depend on the machine's byte order.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes_[at_ + i];
    at_ += 8;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  void signature() {
    if (bytes_.size() < sizeof kSignature || std::memcmp(bytes_.data(), kSignature, sizeof kSignature) != 0)
      throw invalid_input("invalid input");
    at_ = sizeof kSignature;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

}  // namespace

// Callers pass the name with its colon, which keeps "NT:" from matching an "NTS:" line. The first
// match wins, and only the spaces before the value are removed: "nt:  upnp:rootdevice" gives
// "upnp:rootdevice".
bool findHeader(const std::vector<std::string>& lines, const char* name, std::string& value) {
  const size_t length = std::strlen(name);
  for (const std::string& line : lines) {
    if (!startsWithNoCase(line, name)) continue;
    size_t start = length;
    while (start < line.size() && line[start] == ' ') ++start;
    value = line.substr(start);
    return true;
  }
  return false;
}

std::string getHeader(const std::vector<std::string>& lines, const char* name) {
  std::string value;
  // A missing header makes the whole message invalid; discovery::receive catches this and drops
  // the datagram.
  if (!findHeader(lines, name, value)) throw invalid_input("invalid input");
  return value;
}

// "no-cache, max-age = 1800" gives 1800. If max-age appears more than once the last one counts. A
// missing, zero or unreadable value throws, so an entry does not get a lifetime of zero.
uint64_t getMaxAge(const std::vector<std::string>& lines) {
  const std::string value = getHeader(lines, "CACHE-CONTROL:");
  uint64_t maxAge = 0;
  for (const std::string& piece : splitTrimmed(value, ",")) {
    if (!startsWithNoCase(piece, "MAX-AGE")) continue;
    size_t at = 7;
    while (at < piece.size() && piece[at] == ' ') ++at;
    if (at >= piece.size() || piece[at] != '=') continue;
    ++at;
    while (at < piece.size() && piece[at] == ' ') ++at;
    const std::string number = piece.substr(at);
    if (number.empty()) throw invalid_input("invalid input");
    try {
      maxAge = decimalToUInt64(number.data(), number.size());
    } catch (const std::exception&) {
      throw invalid_input("invalid input");
    }
  }
  if (maxAge == 0) throw invalid_input("invalid input");
  return maxAge;
}

// Decides which device of a description an SSDP target stands for. "upnp:rootdevice" accepts any
// device, so resolve then takes the first one in the description; other targets are held against
// the device type, the UDN and the service types.
bool deviceMatchesTarget(const deviceDescriptor& device, const std::string& target) {
  if (target == "upnp:rootdevice") return true;
  const std::string type = device.getProperty("deviceType");
  if (target == type) return true;
  if (!type.empty() && type.size() == target.size()) {
    const std::string last = target.substr(target.rfind(':') + 1);
    if (last == "*" || versionOf(target) <= versionOf(type)) return true;
  }
  if (target == device.getProperty("UDN")) return true;
  for (const serviceDescriptor& service : device.services)
    if (service.serviceType == target) return true;
  return false;
}

// Takes a value as getDevicesWithTargets returns it. The result is a plain pointer, so the caller
// should hold on to the descriptor while using it.
const serviceDescriptor* findTargetService(const std::pair<std::shared_ptr<deviceDescriptor>, std::string>& device) {
  if (!device.first) return nullptr;
  return device.first->findService(device.second.c_str());
}

bool isDeviceTypeTarget(const char* text) { return text && wildcardMatch(text, "urn:*:device:*:*"); }
bool isServiceTypeTarget(const char* text) { return text && wildcardMatch(text, "urn:*:service:*:*"); }

discoveryClient::discoveryClient(const discoveryInit_t& init, discovery* ownerDiscovery) : owner(ownerDiscovery) {
  if (init.searchTarget && *init.searchTarget) searchTarget = init.searchTarget;
  if (init.userAgent && *init.userAgent) userAgent = init.userAgent;
  onChange = init.onChange;
  changeCount = 0;
  if (init.filter) filter = init.filter;
  clock.start();
  // An unreadable state throws out of the constructor. A good one raises changeCount to 1, so a
  // caller that polls with version 0 gets the loaded devices.
  if (!init.state.empty()) loadState(init.state);
  onRawMessage = init.onRawMessage;
}

// Called with the mutex held. It only counts; calling onChange is left to the caller, so that
// several changes can share one notification.
void discoveryClient::changed() {
  ++changeCount;
}

// Announcements name their type in NT, search answers in ST; a message with any other first line
// is ignored. The text is taken apart and filtered before the mutex is taken, so unwanted traffic
// does not hold up the getters. onRawMessage sees each message first, even those dropped
// afterwards.
void discoveryClient::onMessage(const void* data, size_t length, threadPool& pool) {
  if (onRawMessage) onRawMessage(data, length, pool);
  const std::list<std::string> split = splitLines(std::string(static_cast<const char*>(data), length));
  std::vector<std::string> lines(split.begin(), split.end());
  const char* typeHeader;
  if (lines.front() == "NOTIFY * HTTP/1.1")
    typeHeader = "NT:";
  else if (lines.front() == "HTTP/1.1 200 OK")
    typeHeader = "ST:";
  else
    return;
  lines.erase(lines.begin());
  const std::string target = getHeader(lines, typeHeader);
  if (!filter.empty() && !wildcardMatch(target, filter)) return;
  const std::string usn = getHeader(lines, "USN:");
  std::lock_guard<std::recursive_mutex> hold(mutex);
  std::string nts;
  if (findHeader(lines, "NTS:", nts) && nts == "ssdp:byebye") {
    // A kept device stays in the table even after it says goodbye.
    if (kept.count(usn)) return;
    devices.erase(usn);
    changed();
    if (onChange) onChange();
    return;
  }
  const std::string location = getHeader(lines, "LOCATION:");
  const uint64_t maxAge = getMaxAge(lines);
  auto found = devices.find(usn);
  if (found == devices.end()) {
    // In a full table overdue entries are cleared first. If that frees nothing the new device is
    // ignored, while known ones are still refreshed. expire locks the mutex a second time, which
    // works because it is recursive.
    if (devices.size() >= kMaxDevices) {
      expire();
      if (devices.size() >= kMaxDevices) return;
    }
    found = devices.emplace(usn, deviceEntry()).first;
  }
  deviceEntry& entry = found->second;
  const bool moved = entry.location != location;
  const bool wasSeen = entry.seen;
  entry.seen = true;
  // Measured on the client's own clock: a max-age of 1800 heard at 100 seconds gives 1900.
  entry.expiry = clock.elapsed() + static_cast<double>(maxAge);
  entry.location = location;
  entry.target = target;
  // An entry still without a descriptor queues a job again, so a failed download is retried at the
  // next announcement. The job holds copies of usn and target, as the entry may be gone when it
  // runs. No change is counted here, because the getters do not show an entry before it has a
  // descriptor.
  if (moved || !wasSeen || !entry.descriptor) pool.add([this, usn, target] { resolve(usn, target); });
}

// Runs on the pool. The mutex is released during the download, so the entry is looked up again
// afterwards and may have been removed by then. When no described device matches the target, the
// entry stays without a descriptor and hidden.
void discoveryClient::resolve(const std::string& usn, const std::string& target) {
  checkAbort();
  if (!owner) return;
  std::string location;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    auto found = devices.find(usn);
    if (found == devices.end()) return;
    // Several messages can queue jobs for one USN before the first has run; once that one has
    // succeeded, the others end here without another download.
    if (found->second.descriptor && found->second.descriptor->location == found->second.location) return;
    location = found->second.location;
  }
  const std::vector<std::shared_ptr<deviceDescriptor>> described = owner->resolveDevice(location);
  for (const std::shared_ptr<deviceDescriptor>& device : described) {
    if (!deviceMatchesTarget(*device, target)) continue;
    checkAbort();
    std::lock_guard<std::recursive_mutex> hold(mutex);
    auto found = devices.find(usn);
    if (found == devices.end()) return;
    found->second.descriptor = device;
    changed();
    if (onChange) onChange();
    return;
  }
}

// Counts a change for each removed entry but calls onChange once, after the loop, when the table
// is in its final state.
void discoveryClient::expire() {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  const double now = clock.elapsed();
  bool any = false;
  for (auto entry = devices.begin(); entry != devices.end();) {
    if (!kept.count(entry->first) && entry->second.expiry <= now) {
      entry = devices.erase(entry);
      changed();
      any = true;
    } else {
      ++entry;
    }
  }
  if (any && onChange) onChange();
}

// Returns false for an unknown USN and also for one whose description has not been fetched. The
// shared pointer keeps the descriptor alive even if the entry is removed later.
bool discoveryClient::getDevice(const std::string& usn, std::pair<std::shared_ptr<deviceDescriptor>, std::string>& out) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  auto found = devices.find(usn);
  if (found == devices.end() || !found->second.descriptor) return false;
  out = {found->second.descriptor, found->second.target};
  return true;
}

std::shared_ptr<deviceDescriptor> discoveryClient::getDescriptor(const std::string& usn) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  auto found = devices.find(usn);
  return found == devices.end() ? nullptr : found->second.descriptor;
}

// Lets callers poll: version holds the count they last saw. If it equals changeCount the result is
// false and out stays untouched; with version 4 and a count of 5, out is rebuilt and version
// becomes 5. A null version skips the check and fills out.
bool discoveryClient::getDevices(deviceMap& out, int32_t* version) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  if (version && *version == changeCount) return false;
  if (version) *version = changeCount;
  out.clear();
  for (const auto& [usn, entry] : devices)
    if (entry.descriptor) out.emplace(usn, entry.descriptor);
  return true;
}

deviceMap discoveryClient::getDevices() {
  deviceMap out;
  getDevices(out, nullptr);
  return out;
}

bool discoveryClient::getDevicesWithTargets(deviceTargetMap& out, int32_t* version) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  if (version && *version == changeCount) return false;
  if (version) *version = changeCount;
  out.clear();
  for (const auto& [usn, entry] : devices)
    if (entry.descriptor) out.emplace(usn, std::make_pair(entry.descriptor, entry.target));
  return true;
}

deviceTargetMap discoveryClient::getDevicesWithTargets() {
  deviceTargetMap out;
  getDevicesWithTargets(out, nullptr);
  return out;
}

void discoveryClient::setOnChange(const std::function<void()>& callback, bool notifyNow) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  onChange = callback;
  // A non-zero count means that something has changed before, so a callback installed late still
  // learns of it.
  if (notifyNow && changeCount != 0 && onChange) onChange();
}

void discoveryClient::notifyChange() {
  if (onChange) onChange();
}

// Replaces the whole set. The USN need not be in the table yet; the entry is spared once it
// appears.
void discoveryClient::keepOnly(const std::string& usn) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  kept = {usn};
}

bool discoveryClient::clearKept() {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  const bool any = !kept.empty();
  // Entries whose time has already passed are removed by the next expire, not here.
  kept.clear();
  return any;
}

bool discoveryClient::setKept(const std::string& usn, bool keep) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  // The result tells whether the set changed: keeping a USN twice gives true, then false.
  return keep ? kept.insert(usn).second : kept.erase(usn) != 0;
}

bool discoveryClient::isKept(const std::string& usn) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  return kept.count(usn) != 0;
}

// After the signature comes each device: USN, location, remaining seconds, name and value pairs,
// then four texts per service. The kept USNs follow. An empty text closes each list, which is why
// items with an empty key are skipped; written out, they would end the list early. loadState reads
// the same order, so the two must change together.
std::vector<uint8_t> discoveryClient::saveState() {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  const double now = clock.elapsed();
  std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
  for (const auto& [usn, entry] : devices) {
    if (!entry.descriptor || usn.empty()) continue;
    writeText(out, usn);
    writeText(out, entry.descriptor->location);
    // The clock of a later client starts from zero, so the time left is stored rather than the
    // expiry: 1900 at clock 400 is saved as 1500.
    const double remaining = entry.expiry - now;
    uint64_t bits;
    std::memcpy(&bits, &remaining, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    for (const auto& [name, value] : entry.descriptor->properties) {
      if (name.empty()) continue;
      writeText(out, name);
      writeText(out, value);
    }
    out.push_back(0);
    for (const serviceDescriptor& service : entry.descriptor->services) {
      if (service.serviceType.empty()) continue;
      writeText(out, service.serviceType);
      writeText(out, service.scpdURL);
      writeText(out, service.controlURL);
      writeText(out, service.eventSubURL);
    }
    out.push_back(0);
  }
  out.push_back(0);
  for (const std::string& usn : kept)
    if (!usn.empty()) writeText(out, usn);
  out.push_back(0);
  return out;
}

// Reads everything into local tables first, so a broken snapshot throws before the current table
// is touched. onChange is not called.
void discoveryClient::loadState(const std::vector<uint8_t>& bytes) {
  snapshotReader reader(bytes);
  reader.signature();
  std::map<std::string, deviceEntry> table;
  for (std::string usn = reader.text(); !usn.empty(); usn = reader.text()) {
    auto device = std::make_shared<deviceDescriptor>();
    device->location = reader.text();
    const double remaining = reader.number();
    for (std::string name = reader.text(); !name.empty(); name = reader.text()) device->properties[name] = reader.text();
    for (std::string type = reader.text(); !type.empty(); type = reader.text()) {
      serviceDescriptor service;
      service.serviceType = type;
      service.scpdURL = reader.text();
      service.controlURL = reader.text();
      service.eventSubURL = reader.text();
      device->services.push_back(std::move(service));
    }
    if (device->services.empty()) throw invalid_input("invalid input");
    if (table.size() >= kMaxDevices) throw invalid_input("invalid input");
    // target and seen are left for onMessage to fill in when the device is first heard again.
    deviceEntry entry;
    entry.location = device->location;
    entry.descriptor = std::move(device);
    // NaN and anything longer count as the longest a loaded device is trusted.
    entry.expiry = remaining < kLoadedLifetime ? remaining : kLoadedLifetime;
    table[usn] = std::move(entry);
  }
  std::set<std::string> keptUSNs;
  for (std::string usn = reader.text(); !usn.empty(); usn = reader.text()) keptUSNs.insert(usn);
  std::lock_guard<std::recursive_mutex> hold(mutex);
  // The loaded expiries are seconds from now, so the clock must restart along with the swap: an
  // entry stored with 1500 runs out when the clock reads 1500, or at kLoadedLifetime if that is
  // less.
  clock.start();
  devices = std::move(table);
  kept = std::move(keptUSNs);
  changed();
}

}  // namespace RQ::UPnP
