#include "tags/ogg/clOggUpdate.h"

#include <errno.h>
#include <ogg/ogg.h>
#include <sys/stat.h>

#include <cstring>

#include "foundation/files/XFile.h"
#include "foundation/files/XFileRewrite.h"
#include "tags/ogg/OggFunctions.h"

namespace {

// The libogg states of one rewrite, released however it ends.
struct STOggStates {
  ogg_sync_state Sync{};
  ogg_stream_state Input{};
  ogg_stream_state Output{};
  STOggStates() {
    ogg_sync_init(&Sync);
    ogg_stream_init(&Input, 0);
    ogg_stream_init(&Output, 0);
  }
  ~STOggStates() {
    ogg_sync_clear(&Sync);
    ogg_stream_clear(&Input);
    ogg_stream_clear(&Output);
  }
};

bool WriteAll(XFile& target, const unsigned char* bytes, long count) {
  if (count <= 0)
    return true;
  int32_t written = 0;
  return target.Write(bytes, static_cast<uint32_t>(count), XFile::kFromCurrent, &written) && written == count;
}

bool WritePage(XFile& target, const ogg_page& page) {
  return WriteAll(target, page.header, page.header_len) && WriteAll(target, page.body, page.body_len);
}

}  // namespace

clOggUpdate::clOggUpdate(const wchar_t* path) : SourcePath(path != nullptr ? path : L"") {}

clOggUpdate::~clOggUpdate() = default;

bool clOggUpdate::Update() {
  if (SourcePath.IsEmpty() || !OggFunctions::Load(nullptr))
    return false;
  XFile source;
  if (!source.OpenReadMedia(SourcePath.p))
    return false;
  XFileRewrite rewrite;
  rewrite.CommitOnFinish = false;
  if (!rewrite.Begin(SourcePath.p))
    return false;
  struct stat original;
  if (::fstat(source.Fd, &original) == 0)
    ::fchmod(rewrite.Fd, original.st_mode & 07777);
  const bool rewritten = RewritePages(source, rewrite);
  source.Close();
  if (!rewritten) {
    rewrite.Discard();
    return false;
  }
  return rewrite.Commit();
}

bool clOggUpdate::RewritePages(XFile& source, XFile& target) {
  STOggStates ogg;
  Abandon = false;
  bool firstPage = true;
  bool headerDone = false;
  int serial = 0;
  int64_t packetNumber = 0;
  uint32_t headerPagesWritten = 0;
  // Added to the sequence numbers of the first stream's later pages.
  uint32_t shift = 0;
  uint64_t written = 0;
  ogg_page page;
  while (true) {
    char* buffer = ogg_sync_buffer(&ogg.Sync, kChunk);
    if (buffer == nullptr)
      return false;
    bool failed = false;
    const int32_t got = source.Read(buffer, kChunk, XFile::kFromCurrent, &failed);
    if (failed || got < 0)
      return false;
    ogg_sync_wrote(&ogg.Sync, got);
    while (true) {
      const int result = ogg_sync_pageout(&ogg.Sync, &page);
      if (result == 0)
        break;
      // Bytes that are no page (or a page whose checksum fails) would be dropped.
      if (result < 0)
        return false;
      if (firstPage) {
        firstPage = false;
        serial = ogg_page_serialno(&page);
        ogg_stream_reset_serialno(&ogg.Input, serial);
        ogg_stream_reset_serialno(&ogg.Output, serial);
      }
      if (!headerDone) {
        if (ogg_page_serialno(&page) != serial || ogg_stream_pagein(&ogg.Input, &page) < 0)
          return false;
        ogg_packet packet;
        while (!headerDone) {
          const int out = ogg_stream_packetout(&ogg.Input, &packet);
          if (out == 0)
            break;
          if (out < 0)
            return false;
          std::vector<uint8_t> copy(packet.packet, packet.packet + packet.bytes);
          headerDone = MakeCommentPacket(packetNumber++, copy);
          if (Abandon)
            return false;
          ogg_packet replaced = packet;
          replaced.packet = copy.data();
          replaced.bytes = static_cast<long>(copy.size());
          if (ogg_stream_packetin(&ogg.Output, &replaced) != 0)
            return false;
          ogg_page outPage;
          while (ogg_stream_flush(&ogg.Output, &outPage) != 0) {
            if (!WritePage(target, outPage))
              return false;
            written += static_cast<uint64_t>(outPage.header_len + outPage.body_len);
            ++headerPagesWritten;
          }
        }
        if (headerDone) {
          // The audio must begin on a page of its own: packets sharing the comment
          // packet's last page would be lost.
          if (ogg.Input.lacing_returned < ogg.Input.lacing_fill)
            return false;
          if (headerPagesWritten == 0)
            return false;
          shift = headerPagesWritten - (static_cast<uint32_t>(ogg_page_pageno(&page)) + 1);
        }
        continue;
      }
      if (ogg_page_serialno(&page) == serial && shift != 0) {
        std::vector<unsigned char> header(page.header, page.header + page.header_len);
        const uint32_t sequence = static_cast<uint32_t>(ogg_page_pageno(&page)) + shift;
        if (header.size() > 21) {
          for (int i = 0; i < 4; ++i)
            header[18 + static_cast<size_t>(i)] = static_cast<unsigned char>(sequence >> (8 * i));
        }
        ogg_page renumbered = page;
        renumbered.header = header.data();
        ogg_page_checksum_set(&renumbered);
        if (!WritePage(target, renumbered))
          return false;
      } else if (!WritePage(target, page)) {
        return false;
      }
      written += static_cast<uint64_t>(page.header_len + page.body_len);
    }
    if (got == 0)
      break;
  }
  // A source that ends inside a page is cut short: rewriting it would hide that.
  if (ogg.Sync.fill > ogg.Sync.returned)
    return false;
  return headerDone && written > 0;
}
