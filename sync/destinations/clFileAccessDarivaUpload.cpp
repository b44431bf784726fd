// The uploads of the dariva2000 back end: the app is told where to fetch a file from and
// how large it is, fetches it from a data server made for that one file, and answers
// with the number of bytes it received.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "rq/aborter.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/netStreamBase.h"
#include "rq/sockets.h"
#include "rq/threadEx.h"
#include "rq/threadPriority.h"
#include "rq/wait.h"
#include "rq/waitable.h"
#include "sync/destinations/clFileAccessDariva.h"
#include "sync/destinations/clRemotePath.h"
#include "sync/destinations/dataServer.h"
#include "sync/destinations/dataServerV2.h"

namespace {

// Blocks of a "store": one block in memory at a time.
constexpr uint32_t kBlockSize = 65536;
// The throttle looks again after this pause.
constexpr double kThrottleStep = 0.025;
// A "store-http" may take this long in all, however busy the app keeps its requests.
constexpr double kStreamWholeSeconds = 3600;

uint64_t NowMs() { return static_cast<uint64_t>(RQ::monotonicSeconds() * 1000.0); }

}  // namespace

// What one upload owns: its server, its events and the reader of the app's answer.
// Destroyed in this order: the reader first (it holds the session), then the server.
struct clFileAccessDariva::Upload {
  std::unique_ptr<RQ::netServerTCP> server;
  // Set when the app's data connection starts ("store").
  RQ::waitable connected;
  // Set when the sending ends, whatever the outcome ("store").
  RQ::waitable done;
  // Set when the app's answer has been read, or reading it failed.
  RQ::waitable reply;
  DarivaProtocol::CommandMap replyMap;
  std::exception_ptr replyError;
  std::atomic<uint64_t> remaining{0};
  std::atomic<bool> success{false};
  RQ::threadEx reader;

  ~Upload() {
    reader.stop();
    if (server) server->stop(false);
  }

  // The app's answer, checked ("error"), or what reading it raised.
  const DarivaProtocol::CommandMap& Answer() {
    if (replyError) std::rethrow_exception(replyError);
    DarivaProtocol::CheckReply(replyMap);
    return replyMap;
  }

  uint64_t Transferred() {
    const auto found = Answer().find("transferred");
    if (found == replyMap.end()) throw std::runtime_error("the app's answer gives no byte count");
    return DarivaProtocol::ReadNumber(found->second, 64);
  }
};

void clFileAccessDariva::PrepareUpload(Upload& upload, const std::string& name, uint64_t size, const char* command) {
  EnsureSession();
  const std::vector<std::string> parts = clRemotePath::Split(name);
  if (parts.size() >= 2) {
    const std::string parent = clRemotePath::Join(parts, parts.size() - 1);
    MakePath(parent);
    RemoteEntry folder;
    folder.IsFolder = true;
    NoteStored(parent, folder);
  }
  // The server listens where the phone reaches this computer, and serves the phone
  // alone.
  RQ::sockAddr local = RQ::socketGetLocalAddress(session_->getSocket());
  RQ::sockAddrSetPort(local, 0);
  upload.server->listenOn(local.data(), local.size());
  const uint16_t port = RQ::sockAddrGetPort(RQ::socketGetLocalAddress(upload.server->listeningSocket()));

  session_->setTimeout(timing_.Reply);
  SendCommand({{"command", command}, {"port", std::to_string(port)}, {"path", name}, {"size", std::to_string(size)}});
  // The answer comes when the app is done, however long that takes; the reader waits
  // for it while this thread watches the transfer.
  session_->setTimeout(-1);
  const std::shared_ptr<RQ::netStreamBase> session = session_;
  Upload* target = &upload;
  upload.reader.start(
      [target, session] {
        try {
          target->replyMap = DarivaProtocol::ReadReply(*session);
        } catch (const RQ::user_abort&) {
          return;
        } catch (const RQ::invalid_input&) {
          target->replyError =
              std::make_exception_ptr(std::runtime_error("the app's answer was cut off or malformed"));
        } catch (...) {
          target->replyError = std::current_exception();
        }
        target->reply.setOnce();
      },
      RQ::threadPriority::ofCurrentThread());
}

// The peer the data server serves: the phone, as the session connection sees it.
static RQ::sockAddr PhoneOf(RQ::netStreamBase& session) {
  RQ::sockAddr peer = RQ::socketGetPeerAddress(session.getSocket());
  RQ::sockAddrSetPort(peer, 0);
  return peer;
}

bool clFileAccessDariva::InternalCopyFileV1(const XStr& source, const std::string& name, STCopyFileShared& transfer) {
  bool failed = false;
  const int64_t size = XPath::GetFileSize(source, &failed);
  if (failed || size < 0) return false;
  transfer.TotalBytes = size;
  XFile input;
  if (!input.Open(source.p, XFile::kRead, XFile::kOpenExisting, false, true)) {
    LogF(L"  Failed to open file: %s %s", source, XPath::ErrnoText());
    return false;
  }
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kBlockSize);
  } catch (const std::bad_alloc&) {
    LogF(L"  Failed to allocate memory");
    return false;
  }

  EnsureSession();
  Upload upload;
  upload.remaining = static_cast<uint64_t>(size);
  const uint64_t total = static_cast<uint64_t>(size);
  Upload* shared = &upload;
  // The sender, on the server's one worker, for each connection of the app; a second
  // connection after a complete send gets nothing and succeeds.
  auto sender = [shared, &input, &buffer, &transfer, total](RQ::netStreamBase& connection) {
    shared->connected.setOnce();
    const uint64_t start = NowMs();
    try {
      while (shared->remaining > 0) {
        if (RQ::isAbortRequested()) break;
        const uint64_t left = shared->remaining;
        transfer.Percent = static_cast<int32_t>((total - left) * 100 / (total == 0 ? 1 : total));
        if (transfer.Throttle != 0) {
          for (;;) {
            if (RQ::isAbortRequested()) break;
            const uint64_t now = NowMs();
            const uint32_t elapsed = static_cast<uint32_t>(now - start);
            if (elapsed == 0 || (total - left) / elapsed < static_cast<uint64_t>(transfer.Throttle)) break;
            RQ::sleep(kThrottleStep);
          }
        }
        const uint32_t block = static_cast<uint32_t>(left < kBlockSize ? left : kBlockSize);
        bool readFailed = false;
        const int32_t got = input.Read(buffer.data(), block, XFile::kFromCurrent, &readFailed);
        if (readFailed || got != static_cast<int32_t>(block)) throw std::runtime_error("File read error");
        connection.write(buffer.data(), block);
        shared->remaining -= block;
      }
      if (shared->remaining == 0) shared->success = true;
    } catch (...) {
      // The variant learns it from the success flag.
    }
    shared->done.setOnce();
  };
  upload.server = std::make_unique<dataServer>(sender, PhoneOf(*session_));
  PrepareUpload(upload, name, total, "store");

  RQ::waitable* connectedOrReply[] = {&upload.connected, &upload.reply};
  if (RQ::waitForAny(connectedOrReply, 2, timing_.Reply) < 0) throw RQ::network_error_timeout("network timeout");
  if (!upload.connected.isSet()) {
    // The app answered without fetching: its error, or an answer that makes no sense.
    upload.Answer();
    throw RQ::invalid_input("invalid input");
  }
  RQ::waitable* doneOrReply[] = {&upload.done, &upload.reply};
  RQ::waitForAny(doneOrReply, 2, -1);
  if (!upload.done.isSet()) {
    upload.Answer();
    if (!RQ::waitFor(upload.done, timing_.Reply)) throw RQ::network_error_timeout("network timeout");
  }
  if (!upload.success) throw std::runtime_error("Data transfer error");
  if (!RQ::waitFor(upload.reply, timing_.Reply)) throw RQ::network_error_timeout("network timeout");
  const uint64_t transferred = upload.Transferred();
  if (transferred != total) throw std::runtime_error("Data transfer incomplete");
  RemoteEntry stored;
  stored.Size = static_cast<int64_t>(transferred);
  NoteStored(name, stored);
  transfer.Percent = 100;
  upload.reader.stop();  // done reading: this only joins it
  upload.server->stop(false);
  RQ::checkAbort();
  return true;
}

bool clFileAccessDariva::InternalCopyFileV2(const XStr& source, const std::string& name, STCopyFileShared& transfer) {
  bool failed = false;
  const int64_t size = XPath::GetFileSize(source, &failed);
  if (failed || size < 0) return false;
  transfer.TotalBytes = size;
  const uint64_t total = static_cast<uint64_t>(size);

  EnsureSession();
  Upload upload;
  auto* server = new dataServerV2(XNativePath::Encode(source.p), PhoneOf(*session_));
  upload.server.reset(server);
  PrepareUpload(upload, name, total, "store-http");

  const RQ::elapsedTimer whole;
  for (;;) {
    if (RQ::waitFor(upload.reply, timing_.StreamPoll)) {
      const uint64_t transferred = upload.Transferred();
      if (transferred != total) throw std::runtime_error("Data transfer incomplete");
      RemoteEntry stored;
      stored.Size = static_cast<int64_t>(transferred);
      NoteStored(name, stored);
      transfer.Percent = 100;
      upload.reader.stop();  // done reading: this only joins it
      RQ::checkAbort();
      upload.server->stop(false);
      return true;
    }
    const double idle = server->IdleSeconds();
    if (idle < 0) throw std::runtime_error("Data stream not connected");
    if (idle > timing_.StreamIdle || whole.elapsed() > kStreamWholeSeconds)
      throw std::runtime_error("Data stream timeout");
  }
}

bool clFileAccessDariva::UploadFailed(const std::exception& error, bool fromApp) {
  const XStr text = XStr::FromUTF8(error.what());
  if (fromApp) {
    // The app refused this file; the connection is fine for the next one.
    LogF(L"  Transfer error from dariva2000 mobile: %s", text);
    SetFailure(Failure::kOther, text);
    return false;
  }
  LogF(L"  Transfer error: %s", text);
  DropSession();
  if (dynamic_cast<const RQ::user_abort*>(&error)) {
    SetFailure(Failure::kCancelled);
    return false;
  }
  // The next run starts at once and waits for the app to come back.
  connectionLost_ = true;
  SetFailure(Failure::kConnectionLost, text);
  return false;
}

bool clFileAccessDariva::InternalCopyFile(const XStr& source, const std::string& name, STCopyFileShared& transfer) {
  if (firstSync_) {
    // A file the app holds already with this size is taken as stored.
    try {
      bool failed = false;
      const int64_t localSize = XPath::GetFileSize(source, &failed);
      if (!failed && StatRemote(name).Size == localSize) {
        transfer.TotalBytes = localSize;
        return true;
      }
    } catch (const std::exception&) {
    }
    if (RQ::isAbortRequested()) return false;
  }
  try {
    if (protocolVersion_ < 2 || transfer.Throttle != 0) return InternalCopyFileV1(source, name, transfer);
    return InternalCopyFileV2(source, name, transfer);
  } catch (const errorRemote& error) {
    return UploadFailed(error, true);
  } catch (const std::exception& error) {
    return UploadFailed(error, false);
  }
}
