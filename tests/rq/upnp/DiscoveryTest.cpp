// The control point against real peers in the test network: minidlna serving three
// generated FLAC files found by SSDP discovery and browsed through its content
// directory, and a hosted playlist service of a Linn player driven by the playlist
// client. Also the device table on its own: filters, goodbyes, expiry, kept devices,
// its bound, and snapshots.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "TestDevice.h"
#include "TestNetwork.h"
#include "rq/exceptions.h"
#include "rq/threadPool.h"
#include "rq/upnp/contentDirectory.h"
#include "rq/upnp/deviceDescription.h"
#include "rq/upnp/discovery.h"
#include "rq/upnp/playlistService.h"
#include "rq/upnp/serviceClient.h"

using namespace RQ::UPnP;
using namespace upnptest;

namespace {

// Builds an SSDP announcement. The max-age is passed as text so that tests can send malformed
// values, and it stands behind another directive with blanks around its equals sign, a form the
// parser has to accept.
std::string notify(const std::string& usn, const std::string& nt, const char* nts, const char* maxAge = "1800",
                   const std::string& location = "http://10.0.0.9/d.xml") {
  return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: no-cache, max-age = " + std::string(maxAge) +
         "\r\nLOCATION: " + location + "\r\nNT: " + nt + "\r\nNTS: " + nts + "\r\nUSN: " + usn + "\r\n\r\n";
}

// Hands a message straight to the client, as if it had just been received. Exceptions from parsing
// come back to the caller, which is what the EXPECT_THROW checks rely on.
void feed(discoveryClient& client, RQ::threadPool& pool, const std::string& message) {
  client.onMessage(message.data(), message.size(), pool);
}

// Waits (bounded) until the condition holds.
bool waitUntil(const std::function<bool()>& condition, double seconds) {
  // The steady clock keeps the bound right if the system time is changed. The condition is checked
  // once more after the deadline, so a change during the last 50 ms sleep still counts, and a wait
  // of zero seconds still checks once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace

// Feeds hand-written messages to a table and follows its size and the number of change calls. No
// device is ever described here, so the entries stay unresolved.
TEST(UPnPDiscoveryClient, TableRules) {
  RQ::threadPool pool(1);
  int changes = 0;
  discoveryInit_t init;
  // Stars stand for whole parts of the type, so a device type of any domain, name and version
  // passes, while upnp:rootdevice does not.
  init.filter = "urn:*:device:*:*";
  init.onChange = [&] { ++changes; };
  discoveryClient client(init, nullptr);
  const std::string type = "urn:schemas-upnp-org:device:MediaServer:1";
  feed(client, pool, notify("uuid:a::" + type, type, "ssdp:alive"));
  feed(client, pool, notify("uuid:b", "upnp:rootdevice", "ssdp:alive"));  // filtered out
  feed(client, pool, "M-SEARCH * HTTP/1.1\r\nST: " + type + "\r\n\r\n");    // another control point
  // The raw table counts the entry as soon as it is announced. getDevices lists it only once it
  // has a descriptor, and until then no change is reported either.
  EXPECT_EQ(client.devices.size(), 1u);
  EXPECT_TRUE(client.getDevices().empty());  // not resolved: invisible
  EXPECT_EQ(changes, 0);
  // Zero, no digits, trailing text and a number too large for the parser are all refused before an
  // entry for uuid:c is made, as the unchanged size below shows.
  for (const char* bad : {"0", "x", "5 x", "99999999999999999999999"})
    EXPECT_THROW(feed(client, pool, notify("uuid:c::" + type, type, "ssdp:alive", bad)), RQ::invalid_input) << bad;
  // This message lacks NTS, USN, LOCATION and the max-age.
  EXPECT_THROW(feed(client, pool, "NOTIFY * HTTP/1.1\r\nNT: " + type + "\r\n\r\n"), RQ::invalid_input);
  EXPECT_EQ(client.devices.size(), 1u);

  // A kept device survives its goodbye. Once clearKept has dropped the mark, the same goodbye
  // removes the entry.
  client.setKept("uuid:a::" + type, true);
  feed(client, pool, notify("uuid:a::" + type, type, "ssdp:byebye"));
  EXPECT_EQ(client.devices.size(), 1u);
  EXPECT_TRUE(client.clearKept());
  feed(client, pool, notify("uuid:a::" + type, type, "ssdp:byebye"));
  EXPECT_TRUE(client.devices.empty());
  EXPECT_EQ(changes, 1);  // only the goodbye that removed the entry counts

  // A device that stops announcing goes at the first expiry after its max-age.
  feed(client, pool, notify("uuid:d::" + type, type, "ssdp:alive", "1"));
  // The max-age of one second has not passed yet, so this call must leave the entry alone. The
  // sleep of 1.1 seconds then takes it just past its end.
  client.expire();
  EXPECT_EQ(client.devices.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  client.expire();
  EXPECT_TRUE(client.devices.empty());

  // A sender inventing names fills the table only up to its bound.
  for (size_t i = 0; i < discoveryClient::kMaxDevices + 50; ++i)
    feed(client, pool, notify("uuid:n" + std::to_string(i), type, "ssdp:alive"));
  // Fifty more names than the bound were sent. The size stops exactly at the bound.
  EXPECT_EQ(client.devices.size(), discoveryClient::kMaxDevices);
  // Locals are destroyed in reverse order, so the client would go before the pool. Stopping the
  // pool here ends its work while the client still exists.
  pool.stopAll(true);
}

// Fills a table by hand, saves it and loads it into a second client, then checks the target
// matching, the interface filter and the search message, all without a network.
TEST(UPnPDiscoveryClient, SnapshotsAndTargets) {
  RQ::threadPool pool(1);
  discoveryClient client(discoveryInit_t(), nullptr);
  auto device = std::make_shared<deviceDescriptor>();
  device->location = "http://10.0.0.9/d.xml";
  device->properties = {{"deviceType", "urn:schemas-upnp-org:device:MediaServer:2"}, {"UDN", "uuid:x"}};
  serviceDescriptor service;
  service.serviceType = "urn:schemas-upnp-org:service:ContentDirectory:1";
  service.controlURL = "http://10.0.0.9/c";
  device->services.push_back(service);
  client.devices["uuid:x"].descriptor = device;
  // Expiry times are seconds on the client's own clock, not wall-clock time, so a fresh entry is
  // the elapsed time plus its max-age.
  client.devices["uuid:x"].expiry = client.clock.elapsed() + 1800;
  // The far expiry rules out age as the reason why this entry is missing after the reload. It is
  // left out because it has no descriptor.
  client.devices["uuid:unresolved"].expiry = 1e9;
  client.setKept("uuid:k", true);
  // The version starts at a value the client does not have, so the first call fills the map and
  // updates it. The second finds the same version and returns false.
  int32_t version = -1;
  deviceMap seen;
  EXPECT_TRUE(client.getDevices(seen, &version));
  EXPECT_FALSE(client.getDevices(seen, &version));

  discoveryInit_t init;
  init.state = client.saveState();
  discoveryClient loaded(init, nullptr);
  ASSERT_EQ(loaded.devices.size(), 1u);
  // Compared by value: the loaded client holds a descriptor of its own, read back from the bytes.
  EXPECT_EQ(*loaded.getDescriptor("uuid:x"), *device);
  // The entry had about 1800 seconds left when saved but gets at most 30 on the new client's
  // clock. A restored device therefore has to announce itself again soon or it leaves the table.
  EXPECT_LE(loaded.devices["uuid:x"].expiry, 30.0);
  // The kept mark is saved by name, even though no entry of that name is in the table.
  EXPECT_TRUE(loaded.isKept("uuid:k"));
  // Loading a whole state counts as one change.
  EXPECT_EQ(loaded.changeCount, 1);

  // A truncated state, one of zero bytes and an empty one must each be refused with invalid_input,
  // not read past their end.
  std::vector<uint8_t> cut = init.state;
  cut.resize(cut.size() - 3);
  for (const auto& bad : {cut, std::vector<uint8_t>(16, 0), std::vector<uint8_t>()})
    EXPECT_THROW(loaded.loadState(bad), RQ::invalid_input);
  // The table shares this descriptor through its pointer, so the edit shows up in the next
  // saveState. The type is put back afterwards because the target checks below need it.
  device->services[0].serviceType.clear();  // saved without services: refused on loading
  EXPECT_THROW(loaded.loadState(client.saveState()), RQ::invalid_input);
  device->services[0].serviceType = service.serviceType;

  // The device has version 2, so a search for version 1 matches and one for version 3 does not.
  // MediaRender matches because it has 11 letters, like MediaServer, while Media has 5. A target
  // may also name the UDN or the type of one of the services.
  const struct {
    const char* target;
    bool matches;
  } targets[] = {{"upnp:rootdevice", true},
                 {"urn:schemas-upnp-org:device:MediaServer:1", true},
                 {"urn:schemas-upnp-org:device:MediaServer:3", false},
                 {"urn:schemas-upnp-org:device:MediaServer:*", true},
                 {"urn:schemas-upnp-org:device:Media:*", false},  // another length
                 {"urn:schemas-upnp-org:device:MediaRender:*", true},
                 {"urn:schemas-upnp-org:device:MediaRender:1", true},  // only length and version count
                 {"uuid:x", true},
                 {"urn:schemas-upnp-org:service:ContentDirectory:1", true},
                 {"urn:other", false}};
  for (const auto& t : targets) EXPECT_EQ(deviceMatchesTarget(*device, t.target), t.matches) << t.target;
  // The result points into the descriptor's own service list, so it is valid only while that
  // descriptor lives and its list is unchanged.
  EXPECT_EQ(findTargetService({device, "urn:schemas-upnp-org:service:ContentDirectory:*"}), &device->services[0]);
  // The third part of the type, device or service, decides which kind of target it is.
  EXPECT_TRUE(isDeviceTypeTarget("urn:a:device:b:1"));
  EXPECT_FALSE(isServiceTypeTarget("urn:a:device:b:1"));
  // A digit after wan makes the interface an excluded one, a letter does not, and loopback stays
  // allowed.
  EXPECT_TRUE(isExcludedDiscoveryInterface("pdp_ip0"));
  EXPECT_TRUE(isExcludedDiscoveryInterface("wan12"));
  EXPECT_FALSE(isExcludedDiscoveryInterface("wanb"));
  EXPECT_FALSE(isExcludedDiscoveryInterface("lo"));
  discoveryInit_t searching;
  searching.filter = "urn:*:device:*:*";
  const discoveryClient withFilter(searching, nullptr);
  // The filter is sent as the search target unchanged, stars included. A client without a filter
  // asks for ssdp:all instead.
  EXPECT_NE(buildMSearch(withFilter).find("\r\nST: urn:*:device:*:*\r\n"), std::string::npos);
  EXPECT_NE(buildMSearch(client).find("\r\nST: ssdp:all\r\nUSER-AGENT: VNR/2.0 UPnP/1.1 DLNADOC/1.50\r\n\r\n"),
            std::string::npos);
  pool.stopAll(true);
}

namespace {

constexpr const char* kPlaylistType = "urn:av-openhome-org:service:Playlist:1";

// A small playlist that stores what it is sent. A track's id is its position plus one, and the
// lists are public so that the test can look at them once the reply to a call has arrived.
class playlistService : public RQ::UPnP::service {
 public:
  ~playlistService() = default;
  const char* getServiceType() override { return kPlaylistType; }
  const char* getServiceId() override { return "urn:av-openhome-org:serviceId:Playlist"; }
  // There is no description document. The client below works from the control URL and the service
  // type alone.
  const char* getDescription() override { return nullptr; }
  bool isEvented() override { return false; }
  // Results are added by name, and the device wraps them into the response. Throwing invalid_input
  // for an unknown action becomes a SOAP fault, which the client reports as "Invalid Args".
  void control(const std::string& action, const std::string&, const argumentMap& arguments, RQ::SOAP::Args& results,
               RQ::httpReqContext&) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (action == "Insert") {
      uris.push_back(getArgument(arguments, "Uri"));
      metadata.push_back(getArgument(arguments, "Metadata"));
      // The size after the insertion is the new id, so the first track gets 1, the same number
      // ReadList gives it.
      results.add("NewId", std::to_string(uris.size()));
    } else if (action == "ReadList") {
      // The track list is XML carried as text inside a result. The metadata is escaped here for
      // its place in the list, and the envelope builder escapes the whole list once more. An
      // ampersand written &amp;amp; in the DIDL thus becomes &amp;amp;amp; in the list. All tracks
      // are returned, whichever ids were asked for.
      std::string list = "<TrackList>";
      for (size_t i = 0; i < metadata.size(); ++i)
        list += "<Entry><Id>" + std::to_string(i + 1) + "</Id><Metadata>" + escape(metadata[i]) + "</Metadata></Entry>";
      results.add("TrackList", list + "</TrackList>");
    } else if (action == "DeleteId") {
      // The id is only recorded. The track stays in the lists, so later ids do not shift.
      deleted.push_back(getArgument(arguments, "Value"));
    } else if (action == "DeleteAll") {
      // Both lists are cleared together, because the same index in each belongs to one track.
      uris.clear();
      metadata.clear();
    } else {
      throw RQ::invalid_input();
    }
  }
  static std::string escape(const std::string& text) {
    std::string out;
    // Only the two characters that cannot stand in element text are replaced. The branches are all
    // std::string so that the conditional has one type.
    for (char c : text) out += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
  }
  std::vector<std::string> uris, metadata, deleted;

 private:
  // Held for the whole of control, since requests may be handled on threads other than the test's.
  std::mutex lock_;
};

// A hosted device with the playlist as its single service, so that the playlist client can be
// tested through real HTTP and SOAP.
class linnPlayer : public RQ::UPnP::device {
 public:
  linnPlayer() : RQ::UPnP::device("urn:linn-co-uk:device:Source:1", "uuid:11111111-2222-4333-8444-555555555555") {}
  // The stop has to happen here and not in the base destructor: by then the playlist member would
  // be destroyed and the overrides below no longer in effect, while a request could still be
  // running.
  ~linnPlayer() override { stopDevice(); }
  // The test starts the device on port 0, which lets the system choose, so the real port has to be
  // asked of the socket.
  uint16_t port() const { return RQ::socketGetLocalPort(listeningSocket()); }
  playlistService playlist;

 protected:
  uint64_t getServiceCount() override { return 1; }
  // The pointer stays owned by the player. Any index but 0 gives null.
  RQ::UPnP::service* getService(uint64_t index) override { return index == 0 ? &playlist : nullptr; }
  void getDescriptionFields(stringPairs& fields) override {
    fields.emplace_back("friendlyName", "Shelf player");
    fields.emplace_back("manufacturer", "Linn Products Ltd");
  }
};

}  // namespace

// Goes the way a control point does: fetch the description, pick the service, then insert, read
// and delete tracks, and last meet the errors.
TEST(UPnPPlaylistService, DrivesAHostedLinnPlayer) {
  UPNP_REQUIRE_NETWORK(network);
  linnPlayer player;
  player.startDevice(RQ::sockAddrParse(kLocalIP, 0));
  const std::string location = std::string("http://") + kLocalIP + ":" + std::to_string(player.port()) + "/device.xml";
  const std::vector<deviceDescriptor> devices = describeDevices(location.c_str());
  ASSERT_EQ(devices.size(), 1u);
  // The star accepts any version of the service. The reference points into devices, which must
  // therefore stay unchanged while it is used.
  const serviceDescriptor& service = devices[0].getService("urn:av-openhome-org:service:Playlist:*");
  serviceClient client(service.controlURL.c_str(), service.serviceType.c_str());
  lastResortProtocolsFor(devices[0], client.lastResortProtocols);
  // The descriptor read from the Linn device yields two protocols to fall back on.
  ASSERT_EQ(client.lastResortProtocols.size(), 2u);

  const std::string didl =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"64$0\" parentID=\"64\"><dc:title>Song &amp; "
      "dance</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class><res protocolInfo=\"http-get:*:"
      "audio/mpeg:*\">http://10.200.0.2/a.mp3</res><res protocolInfo=\"http-get:*:audio/flac:*\" duration=\"0:00:02\">"
      "http://10.200.0.2/a.flac</res></item></DIDL-Lite>";
  // The same item serves both the successful insertion and the refused one further down.
  const contentList items(parseDIDL(didl));
  const uint32_t id = playlistInsertItem(client, 0, items.items.front().element,
                                         "http-get:*:audio/mpeg:*,http-get:*:audio/flac:*");
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(player.playlist.uris.size(), 1u);
  // The MP3 resource comes first both in the item and in the list of supported protocols, yet the
  // FLAC address must be sent. The choice thus does not simply follow either order.
  EXPECT_EQ(player.playlist.uris[0], "http://10.200.0.2/a.flac");

  const std::vector<trackListEntry> tracks = playlistReadTrackList(client, encodeIds({1}).c_str());
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].id, 1u);
  // The title is a plain ampersand again, so each layer of escaping was undone exactly once.
  EXPECT_EQ(tracks[0].item.title, "Song & dance");
  // The metadata carries both resources, not just the one chosen for playing.
  EXPECT_EQ(tracks[0].item.resources.size(), 2u);

  playlistDeleteId(client, 1);
  EXPECT_EQ(player.playlist.deleted, std::vector<std::string>{"1"});
  playlistDeleteAll(client);
  EXPECT_TRUE(player.playlist.uris.empty());
  try {
    // The service throws for this name. ADD_FAILURE catches the case in which no error comes back
    // to the client.
    callActionNoArgs(client, "Unknown");
    ADD_FAILURE();
  } catch (const RQ::UPnP::error& e) {
    EXPECT_STREQ(e.what(), "Invalid Args");
  }
  // An unsupported item sends nothing.
  EXPECT_THROW(playlistInsertItem(client, 0, items.items.front().element, "http-get:*:audio/wav:*"), RQ::UPnP::error);
  EXPECT_TRUE(player.playlist.uris.empty());
  // A service that cannot be reached is tried retries + 1 times.
  serviceClient gone((std::string("http://") + kLocalIP + ":1/ctl").c_str(), kPlaylistType, false, 1);
  // The failure to connect surfaces as a network_error, distinct from the UPnP error that reports
  // a fault sent by a device.
  EXPECT_THROW(playlistDeleteAll(gone), RQ::network_error);
}

namespace {

// minidlna in the peer's namespace, serving a folder of generated FLAC files.
class minidlnaPeer {
 public:
  // Each step that fails returns early with started_ still false, so the test can stop on
  // started() and show the command's output.
  explicit minidlnaPeer(testNetwork& network) : network_(network) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/obdlnaXXXXXX";
    if (!::mkdtemp(pattern)) return;
    folder_ = pattern;
    const std::string media = folder_ + "/media";
    runCommand("mkdir -p " + media + " " + folder_ + "/db");
    // Three stereo tones of two seconds at 300, 600 and 900 Hz, so the tracks differ in content
    // and have a duration to report.
    for (int i = 1; i <= 3; ++i)
      runCommand("sox -n -r 44100 -c 2 -b 16 " + media + "/track" + std::to_string(i) +
                 ".flac synth 2 sine " + std::to_string(300 * i));
    FILE* conf = std::fopen((folder_ + "/minidlna.conf").c_str(), "w");
    if (!conf) return;
    // The A restricts the folder to audio. With inotify off the server does not watch for new
    // files, so the tracks have to exist before it starts. Database and log live in the same
    // folder and vanish with it.
    std::fprintf(conf,
                 "media_dir=A,%s\nport=8200\nnetwork_interface=%s\ndb_dir=%s/db\nlog_dir=%s\ninotify=no\n"
                 "friendly_name=Orbisync test shelf\nnotify_interval=30\nuser=root\n",
                 media.c_str(), kPeerInterface, folder_.c_str(), folder_.c_str());
    // Closing writes out the buffered text. The server must not be started before that.
    std::fclose(conf);
    // Running inside the peer's namespace makes the server a separate host on the network. The -R
    // option makes it build its database anew, and the pid file is how stop() finds it later.
    const commandResult started = runCommand("ip netns exec " + network_.peerName() + " minidlnad -R -f " + folder_ +
                                             "/minidlna.conf -P " + folder_ + "/minidlna.pid");
    // A zero status means that the daemon was launched. Its scan of the folder may still be going
    // on, which is why the test below repeats one of its browses.
    started_ = started.status == 0;
    output_ = started.output;
  }
  // The server is stopped before its folder is removed from under it.
  ~minidlnaPeer() {
    stop();
    if (!folder_.empty()) runCommand("rm -rf " + folder_);
  }
  // Can be called twice, as the test and the destructor do: the pid file is deleted at the end, so
  // the second call finds no pid and sends no signal to a process that may have taken over the
  // number.
  void stop() {
    const std::string pid = readPid();
    if (!pid.empty()) runCommand("kill " + pid);
    // Signal 0 only asks whether the process exists. The loop waits for its end in up to 100 steps
    // of 50 ms, about five seconds plus the time of the commands.
    for (int i = 0; i < 100 && !pid.empty() && runCommand("kill -0 " + pid).status == 0; ++i) ::usleep(50000);
    if (!folder_.empty()) std::remove((folder_ + "/minidlna.pid").c_str());
  }
  bool started() const { return started_; }
  const std::string& output() const { return output_; }

 private:
  // Empty when there is no file. The trailing newline is cut because the text is pasted into shell
  // commands.
  std::string readPid() const {
    FILE* file = std::fopen((folder_ + "/minidlna.pid").c_str(), "r");
    if (!file) return "";
    char buffer[32] = {0};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    std::string pid(buffer, n);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return pid;
  }
  // Held by reference, so the network has to outlive the peer.
  testNetwork& network_;
  std::string folder_;
  std::string output_;
  bool started_ = false;
};

}  // namespace

// The whole path against a foreign server: discovery by multicast, description, browsing with
// paging, an error, and the goodbye.
TEST(UPnPDiscovery, FindsMinidlnaAndBrowsesItsMusic) {
  UPNP_REQUIRE_NETWORK(network);
  ASSERT_EQ(runCommand("command -v minidlnad").status, 0) << "minidlna is missing";
  ASSERT_EQ(runCommand("command -v sox").status, 0) << "sox is missing";
  // Multicast of this namespace leaves through the veth end, so that the listener
  // hears the peer's announcements.
  runCommand(std::string("ip route replace 224.0.0.0/4 dev ") + kLocalInterface);
  minidlnaPeer server(*network);
  ASSERT_TRUE(server.started()) << server.output();

  // These three are declared before the finder, so they are destroyed after it. Its callback uses
  // them and may run on another thread until the finder is gone.
  std::mutex lock;
  std::condition_variable changed;
  int changes = 0;
  discoveryInit_t init;
  init.filter = "urn:schemas-upnp-org:device:MediaServer:*";
  init.onChange = [&] {
    std::lock_guard<std::mutex> hold(lock);
    ++changes;
    changed.notify_all();
  };
  discovery finder(init);
  discoveryClient& table = finder.client();
  {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate also covers a change that came before this wait began, and wait_for releases
    // the lock so that the callback can take it.
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return changes > 0; }));
  }
  deviceMap devices;
  ASSERT_TRUE(waitUntil([&] { return !table.getDevices().empty(); }, 10));
  devices = table.getDevices();
  // This shared pointer keeps the descriptor alive even after its entry leaves the table. The
  // directory reference below points into it.
  const std::shared_ptr<deviceDescriptor> server1 = devices.begin()->second;
  EXPECT_EQ(server1->getHost(), kPeerIP);
  const serviceDescriptor& directory = server1->getService("urn:schemas-upnp-org:service:ContentDirectory:*");
  serviceClient client(directory.controlURL.c_str(), directory.serviceType.c_str());

  // Walk the containers breadth first (bounded) until one lists the three tracks.
  std::list<std::string> pending{"0"};
  // A container can be reachable by more than one path. Skipping ids already seen avoids browsing
  // it again or going round in a loop.
  std::set<std::string> visited;
  contentList found;
  // The bound of 40 counts skipped ids as well, so the loop ends whatever the server lists.
  for (int browses = 0; browses < 40 && !pending.empty() && found.items.size() < 3; ++browses) {
    const std::string id = pending.front();
    pending.pop_front();
    if (!visited.insert(id).second) continue;
    argumentMap arguments;
    contentDirectoryBrowse(arguments, id.c_str(), 0, 50);
    RQ::xmlSection didl;
    const resultCounters counters = browse(client, arguments, didl);
    contentList list(didl);
    // The server's count has to equal what was parsed, so no entry was lost on the way.
    EXPECT_EQ(counters.numberReturned, list.containers.size() + list.items.size());
    for (const didlObject& container : list.containers) pending.push_back(container.id);
    // The containers were queued before this line, because the move empties the list.
    if (list.items.size() >= 3) found = std::move(list);
  }
  ASSERT_EQ(found.items.size(), 3u);
  // The root container's count, in pages of two: minidlna answers 0 while its first scan
  // runs, so the browse is repeated (bounded) until the scan has counted the root.
  {
    argumentMap whole;
    contentDirectoryBrowse(whole, "0", 0, 50);
    RQ::xmlSection didl;
    browse(client, whole, didl);
    const size_t children = contentList(didl).containers.size();
    // With more than two children a page of two is truly a part, so the two counters checked below
    // must differ.
    ASSERT_GT(children, 2u);
    resultCounters page;
    // At most 100 tries with a pause of 100 ms, about ten seconds.
    for (int tries = 0; tries < 100; ++tries) {
      argumentMap arguments;
      contentDirectoryBrowse(arguments, "0", 0, 2);
      RQ::xmlSection part;
      page = browse(client, arguments, part);
      if (page.totalMatches != 0) break;
      ::usleep(100000);
    }
    EXPECT_EQ(page.numberReturned, 2u);
    EXPECT_EQ(page.totalMatches, children);
  }
  for (const didlObject& item : found.items) {
    // Stops the test before front() would be called on an empty list.
    ASSERT_FALSE(item.resources.empty());
    EXPECT_EQ(item.resources.front().at("contentType"), "audio/x-flac") << item.toText();
    EXPECT_GT(item.getDuration(), 0.0);
  }
  // An unknown object must come back as a UPnP error with some text. The wording is the server's
  // own, so it is not compared.
  try {
    argumentMap arguments;
    contentDirectoryBrowse(arguments, "no-such-object", 0, 5);
    RQ::xmlSection didl;
    browse(client, arguments, didl);
    ADD_FAILURE();
  } catch (const RQ::UPnP::error& e) {
    EXPECT_STRNE(e.what(), "");
  }

  // Stopping the server says goodbye; its entries leave the table.
  server.stop();
  // Ten seconds is less than the server's announcement interval of 30, so the entries have to go
  // by the goodbye and not by waiting for announcements to stop.
  EXPECT_TRUE(waitUntil([&] { return table.getDevices().empty(); }, 10));
}
