#pragma once

// The device table of one user of an SSDP discovery: it keeps the devices whose NT or
// ST value matches its filter, resolves them to their descriptions on the discovery's
// worker, forgets those that say goodbye or stop announcing, tells its user when the set
// of resolved devices changed, and writes and reads a snapshot of itself.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rq/elapsedTimer.h"
#include "rq/upnp/deviceDescription.h"

namespace RQ {

class threadPool;

namespace UPnP {

class discovery;

struct discoveryInit_t {
  const char* filter = nullptr;
  std::vector<uint8_t> state;
  std::function<void()> onChange;
  const char* searchTarget = nullptr;
  const char* userAgent = nullptr;
  std::function<void(const void* data, size_t length, threadPool& pool)> onRawMessage;
};

struct deviceEntry {
  std::shared_ptr<deviceDescriptor> descriptor;
  std::string target;
  std::string location;
  double expiry = 0;
  bool seen = false;
};

using deviceMap = std::map<std::string, std::shared_ptr<deviceDescriptor>>;
using deviceTargetMap = std::map<std::string, std::pair<std::shared_ptr<deviceDescriptor>, std::string>>;

class discoveryClient {
 public:
  // Devices one table holds at most. Every datagram with a new USN would otherwise add
  // an entry, so a sender that keeps inventing names could grow the table without
  // bound; beyond the cap a new USN is taken only after expired entries are gone.
  static constexpr size_t kMaxDevices = 512;
  // A device read from a snapshot is kept this long unless it announces itself again.
  static constexpr double kLoadedLifetime = 30.0;

  std::map<std::string, deviceEntry> devices;
  std::string filter;
  int32_t changeCount = 0;
  std::recursive_mutex mutex;
  elapsedTimer clock;
  std::function<void()> onChange;
  std::string searchTarget;
  std::string userAgent;
  std::function<void(const void*, size_t, threadPool&)> onRawMessage;
  std::set<std::string> kept;
  discovery* owner = nullptr;

  discoveryClient(const discoveryInit_t& init, discovery* owner);
  discoveryClient(const discoveryClient&) = delete;
  discoveryClient& operator=(const discoveryClient&) = delete;

  // One received datagram; resolve jobs go to pool. A malformed message raises
  // RQ::invalid_input and changes nothing.
  void onMessage(const void* data, size_t length, threadPool& pool);
  // Fetches and matches the description of one entry (a job on the discovery's worker).
  void resolve(const std::string& usn, const std::string& target);
  void expire();

  bool getDevice(const std::string& usn, std::pair<std::shared_ptr<deviceDescriptor>, std::string>& out);
  std::shared_ptr<deviceDescriptor> getDescriptor(const std::string& usn);
  bool getDevices(deviceMap& out, int32_t* version = nullptr);
  deviceMap getDevices();
  bool getDevicesWithTargets(deviceTargetMap& out, int32_t* version = nullptr);
  deviceTargetMap getDevicesWithTargets();
  void setOnChange(const std::function<void()>& callback, bool notifyNow);
  void notifyChange();

  void keepOnly(const std::string& usn);
  bool clearKept();
  bool setKept(const std::string& usn, bool keep);
  bool isKept(const std::string& usn);

  std::vector<uint8_t> saveState();
  // RQ::invalid_input "invalid input" for anything that is not a whole snapshot.
  void loadState(const std::vector<uint8_t>& bytes);

 private:
  void changed();
};

// The first service of the device whose type the target matches as a pattern, or null.
const serviceDescriptor* findTargetService(const std::pair<std::shared_ptr<deviceDescriptor>, std::string>& device);
bool isDeviceTypeTarget(const char* text);
bool isServiceTypeTarget(const char* text);

// Header look-up in an SSDP message: the first line that begins with the name (its colon
// included; letters compared without regard to case), the value after its blanks.
bool findHeader(const std::vector<std::string>& lines, const char* name, std::string& value);
std::string getHeader(const std::vector<std::string>& lines, const char* name);
// The last max-age of the CACHE-CONTROL header; RQ::invalid_input when none or 0.
uint64_t getMaxAge(const std::vector<std::string>& lines);
// Whether the description's device answers the target an entry was announced with.
bool deviceMatchesTarget(const deviceDescriptor& device, const std::string& target);

}  // namespace UPnP
}  // namespace RQ
