#include "tags/ogg/OGGVCEditor.h"

#include <errno.h>
#include <ogg/ogg.h>
#include <unistd.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/files/XFile.h"
#include "tags/ogg/OggFunctions.h"
#include "tags/ogg/VorbisFunctions.h"

namespace {

struct STPacketCopy {
  std::vector<unsigned char> Bytes;
  ogg_packet Packet{};

  void Keep(const ogg_packet& packet) {
    Bytes.assign(packet.packet, packet.packet + packet.bytes);
    Packet = packet;
    Packet.packet = Bytes.data();
  }
};

const char* const kNotOgg = "Input is not an Ogg bitstream.";
const char* const kTruncated = "Input truncated or empty.";
const char* const kFirstPage = "Error reading first page of Ogg bitstream.";
const char* const kInitialHeader = "Error reading initial header packet.";
const char* const kNotVorbis = "Ogg bitstream does not contain vorbis data.";
const char* const kSecondaryHeader = "Corrupt secondary header.";
const char* const kEarlyEnd = "EOF before end of vorbis headers.";
const char* const kCorrupt = "Corrupt or missing data, continuing...";
const char* const kWriteFailed = "Error writing stream to output. Output stream may be corrupted or truncated.";
const char* const kReadFailed = "Error reading input.";
const char* const kPartialPage = "Input ends inside an Ogg page.";
const char* const kMultiplexed = "Input interleaves several logical streams; it is not rewritten.";

}  // namespace

struct OGGVCEditor::State {
  ogg_sync_state Sync{};
  ogg_stream_state Input{};
  vorbis_comment Comments{};
  vorbis_info Info{};
  bool SyncReady = false;
  bool InputReady = false;
  bool VorbisReady = false;
  tReadCallback Read = nullptr;
  tWriteCallback WriteOut = nullptr;
  void* Handle = nullptr;
  void* OutHandle = nullptr;
  int Serial = 0;
  STPacketCopy Identification;
  STPacketCopy Setup;
  const char* LastError = nullptr;
  std::string Vendor;
  long PreviousBlock = 0;
  bool ExtraPage = false;
  std::vector<unsigned char> ExtraHeader;
  std::vector<unsigned char> ExtraBody;
  bool EndOfInput = false;
  bool ReadError = false;
  bool WriteError = false;
  bool Damaged = false;

  void Release() {
    if (SyncReady)
      ogg_sync_clear(&Sync);
    if (InputReady)
      ogg_stream_clear(&Input);
    if (VorbisReady) {
      vorbis_comment_clear(&Comments);
      vorbis_info_clear(&Info);
    }
    SyncReady = InputReady = VorbisReady = false;
    Identification = STPacketCopy();
    Setup = STPacketCopy();
    Vendor.clear();
    ExtraHeader.clear();
    ExtraBody.clear();
    ExtraPage = false;
  }

  // One chunk of input into the sync state; the bytes read (0 at the end or on a read
  // error, which is remembered).
  size_t ReadChunk() {
    char* buffer = ogg_sync_buffer(&Sync, static_cast<long>(kChunk));
    if (buffer == nullptr) {
      ReadError = true;
      return 0;
    }
    errno = 0;
    const size_t got = Read(buffer, 1, kChunk, Handle);
    if (got == 0 && errno != 0)
      ReadError = true;
    const size_t used = got > kChunk ? kChunk : got;
    ogg_sync_wrote(&Sync, static_cast<long>(used));
    return used;
  }

  void WriteBytes(const unsigned char* bytes, long count) {
    if (count <= 0 || WriteError)
      return;
    if (WriteOut(bytes, 1, static_cast<size_t>(count), OutHandle) != static_cast<size_t>(count))
      WriteError = true;
  }

  void WritePage(const ogg_page& page) {
    WriteBytes(page.header, page.header_len);
    WriteBytes(page.body, page.body_len);
  }

  int Fail(const char* text) {
    LastError = text;
    Release();
    return -1;
  }
};

OGGVCEditor::State* OGGVCEditor::NewState() {
  return new (std::nothrow) State();
}

vorbis_comment* OGGVCEditor::Comments(State* state) {
  return state != nullptr && state->VorbisReady ? &state->Comments : nullptr;
}

const char* OGGVCEditor::Error(const State* state) {
  return state != nullptr ? state->LastError : nullptr;
}

void OGGVCEditor::Free(State* state) {
  if (state == nullptr)
    return;
  state->Release();
  delete state;
}

void* OGGVCEditor::FdHandle(int fd) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd));
}

size_t OGGVCEditor::ReadFd(void* buffer, size_t size, size_t count, void* handle) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  const size_t unit = size == 0 ? 1 : size;
  ssize_t got;
  do {
    got = ::read(fd, buffer, unit * count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) XFile::NoteReadFailure();
  return got < 0 ? 0 : static_cast<size_t>(got) / unit;
}

size_t OGGVCEditor::WriteFd(const void* buffer, size_t size, size_t count, void* handle) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  const size_t unit = size == 0 ? 1 : size;
  const size_t total = unit * count;
  size_t done = 0;
  while (done < total) {
    const ssize_t put = ::write(fd, static_cast<const char*>(buffer) + done, total - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      break;
    done += static_cast<size_t>(put);
  }
  return done / unit;
}

int OGGVCEditor::OpenCallbacks(State* state, void* handle, tReadCallback read, tWriteCallback write) {
  if (state == nullptr || read == nullptr || write == nullptr)
    return -1;
  state->Release();
  state->Handle = handle;
  state->Read = read;
  state->WriteOut = write;
  state->ReadError = state->WriteError = state->Damaged = state->EndOfInput = false;
  state->LastError = nullptr;
  if (!VorbisFunctions::Load(nullptr))
    return state->Fail("libvorbis is not available");
  if (!OggFunctions::Load(nullptr))
    return state->Fail("libogg is not available");
  state->PreviousBlock = 0;
  ogg_sync_init(&state->Sync);
  state->SyncReady = true;

  ogg_page page;
  bool havePage = false;
  size_t last = 0;
  for (int i = 0; i < 11 && !havePage; ++i) {
    last = state->ReadChunk();
    while (!havePage) {
      const int result = ogg_sync_pageout(&state->Sync, &page);
      if (result == 0)
        break;
      havePage = result == 1;
    }
  }
  if (!havePage)
    return state->Fail(last < kChunk ? kTruncated : kNotOgg);

  state->Serial = ogg_page_serialno(&page);
  ogg_stream_init(&state->Input, state->Serial);
  state->InputReady = true;
  vorbis_info_init(&state->Info);
  vorbis_comment_init(&state->Comments);
  state->VorbisReady = true;
  ogg_packet packet;
  if (ogg_stream_pagein(&state->Input, &page) < 0)
    return state->Fail(kFirstPage);
  if (ogg_stream_packetout(&state->Input, &packet) != 1)
    return state->Fail(kInitialHeader);
  if (vorbis_synthesis_headerin(&state->Info, &state->Comments, &packet) < 0)
    return state->Fail(kNotVorbis);
  state->Identification.Keep(packet);

  int headers = 0;
  while (headers < 2) {
    while (headers < 2) {
      const int result = ogg_sync_pageout(&state->Sync, &page);
      if (result == 0)
        break;
      if (result < 0)
        return state->Fail(kSecondaryHeader);
      // A page of another stream here would be lost by the rewrite, which writes the
      // first stream's pages anew.
      if (ogg_page_serialno(&page) != state->Serial)
        return state->Fail(kMultiplexed);
      ogg_stream_pagein(&state->Input, &page);
      while (headers < 2) {
        const int got = ogg_stream_packetout(&state->Input, &packet);
        if (got == 0)
          break;
        if (got < 0)
          return state->Fail(kSecondaryHeader);
        // The setup header must parse: the block sizes of the audio packets, which the
        // rewrite needs for their granule positions, come from it.
        if (vorbis_synthesis_headerin(&state->Info, &state->Comments, &packet) < 0)
          return state->Fail(kSecondaryHeader);
        if (headers == 1)
          state->Setup.Keep(packet);
        ++headers;
      }
    }
    if (headers < 2 && state->ReadChunk() == 0)
      return state->Fail(state->ReadError ? kReadFailed : kEarlyEnd);
  }
  state->ReadChunk();
  if (state->Comments.vendor != nullptr)
    state->Vendor = state->Comments.vendor;
  return 0;
}

namespace {

// The comment header from the record and the vendor kept at open: type 3, "vorbis",
// the vendor, the entries (lengths 32-bit little-endian) and the framing bit. This is
// the byte layout libogg's bit packer gives; it is laid out directly because the packer
// grows its buffer 256 bytes at a time, which makes a header carrying pictures cost
// time in the square of its size. It goes into the stream from its pieces
// (ogg_stream_iovecin): the comments are not first joined into a packet of their own,
// so a picture comment of tens of megabytes exists once in the comments and once in the
// stream's body.
struct STCommentPieces {
  std::vector<unsigned char> Head;
  std::vector<unsigned char> Words;
  std::vector<ogg_iovec_t> Pieces;
  unsigned char Framing = 1;
};

void PutWord(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void CommentHeaderPieces(const vorbis_comment& vc, const std::string& vendor, STCommentPieces& out) {
  out.Head.assign(7 + 4 + vendor.size() + 4, 0);
  out.Head[0] = 3;
  std::memcpy(out.Head.data() + 1, "vorbis", 6);
  PutWord(out.Head.data() + 7, static_cast<uint32_t>(vendor.size()));
  if (!vendor.empty())
    std::memcpy(out.Head.data() + 11, vendor.data(), vendor.size());
  const int count = vc.comments < 0 ? 0 : vc.comments;
  PutWord(out.Head.data() + 11 + vendor.size(), static_cast<uint32_t>(count));
  out.Words.assign(4 * static_cast<size_t>(count), 0);
  out.Pieces.clear();
  out.Pieces.push_back({out.Head.data(), out.Head.size()});
  for (int i = 0; i < count; ++i) {
    const char* text = vc.user_comments != nullptr ? vc.user_comments[i] : nullptr;
    const int length = text != nullptr && vc.comment_lengths != nullptr && vc.comment_lengths[i] > 0 ? vc.comment_lengths[i] : 0;
    PutWord(out.Words.data() + 4 * i, static_cast<uint32_t>(length));
    out.Pieces.push_back({out.Words.data() + 4 * i, 4});
    if (length != 0)
      out.Pieces.push_back({const_cast<char*>(text), static_cast<size_t>(length)});
  }
  out.Pieces.push_back({&out.Framing, 1});
}

}  // namespace

int OGGVCEditor::Write(State* state, void* outHandle) {
  if (state == nullptr || !state->VorbisReady)
    return -1;
  state->OutHandle = outHandle;
  ogg_stream_state out;
  ogg_stream_init(&out, state->Serial);

  ogg_packet identification = state->Identification.Packet;
  identification.b_o_s = 1;
  identification.e_o_s = 0;
  identification.granulepos = 0;
  identification.packetno = 0;
  ogg_packet setup = state->Setup.Packet;
  setup.b_o_s = setup.e_o_s = 0;
  setup.granulepos = 0;
  setup.packetno = 2;
  ogg_stream_packetin(&out, &identification);
  {
    STCommentPieces pieces;
    CommentHeaderPieces(state->Comments, state->Vendor, pieces);
    ogg_stream_iovecin(&out, pieces.Pieces.data(), static_cast<int>(pieces.Pieces.size()), 0, 0);
  }
  // The comments are in the stream now: Write is the state's last use of them.
  vorbis_comment_clear(&state->Comments);
  vorbis_comment_init(&state->Comments);
  ogg_stream_packetin(&out, &setup);
  ogg_page page;
  while (ogg_stream_flush(&out, &page) != 0)
    state->WritePage(page);
  {
    // The stream's body keeps the room of the largest packet it held: the audio goes on
    // in a fresh one that continues the numbering.
    ogg_stream_state audio;
    ogg_stream_init(&audio, state->Serial);
    audio.pageno = out.pageno;
    audio.packetno = out.packetno;
    audio.b_o_s = out.b_o_s;
    audio.granulepos = out.granulepos;
    ogg_stream_clear(&out);
    out = audio;
  }

  // The audio packets of the first stream, re-paged.
  ogg_int64_t granule = 0;
  bool flushPending = false;
  bool pageOutPending = false;
  bool streamEnds = false;
  ogg_packet packet;
  while (!state->WriteError && !state->Damaged) {
    const int got = ogg_stream_packetout(&state->Input, &packet);
    if (got < 0) {
      // A page is missing: the rewrite would close the gap and hide the loss.
      state->Damaged = true;
      break;
    }
    if (got == 1) {
      const long block = vorbis_packet_blocksize(&state->Info, &packet);
      const long size = block < 0 ? 0 : block;
      if (state->PreviousBlock != 0)
        granule += (state->PreviousBlock + size) / 4;
      state->PreviousBlock = size;
      if (flushPending) {
        if (ogg_stream_flush(&out, &page) != 0)
          state->WritePage(page);
      } else if (pageOutPending) {
        if (ogg_stream_pageout(&out, &page) != 0)
          state->WritePage(page);
      }
      flushPending = pageOutPending = false;
      packet.e_o_s = 0;
      if (packet.granulepos == -1) {
        packet.granulepos = granule;
        ogg_stream_packetin(&out, &packet);
      } else if (granule > packet.granulepos) {
        // A shortened last block keeps its own page end.
        granule = packet.granulepos;
        ogg_stream_packetin(&out, &packet);
        flushPending = true;
      } else {
        ogg_stream_packetin(&out, &packet);
        pageOutPending = true;
      }
      continue;
    }
    if (streamEnds)
      break;
    // The next page of the stream.
    while (true) {
      const int result = ogg_sync_pageout(&state->Sync, &page);
      if (result < 0) {
        state->Damaged = true;
        break;
      }
      if (result == 1) {
        if (ogg_page_serialno(&page) != state->Serial) {
          state->ExtraPage = true;
          state->ExtraHeader.assign(page.header, page.header + page.header_len);
          state->ExtraBody.assign(page.body, page.body + page.body_len);
          state->EndOfInput = true;
          streamEnds = true;
        } else {
          if (ogg_stream_pagein(&state->Input, &page) < 0)
            state->Damaged = true;
          if (ogg_page_eos(&page))
            streamEnds = true;
        }
        break;
      }
      if (state->ReadChunk() == 0) {
        state->EndOfInput = true;
        streamEnds = true;
        break;
      }
    }
  }
  out.e_o_s = 1;
  while (ogg_stream_flush(&out, &page) != 0)
    state->WritePage(page);
  ogg_stream_clear(&out);
  if (state->ExtraPage) {
    state->WriteBytes(state->ExtraHeader.data(), static_cast<long>(state->ExtraHeader.size()));
    state->WriteBytes(state->ExtraBody.data(), static_cast<long>(state->ExtraBody.size()));
  }

  // Everything after the first stream, page by page as it is.
  state->EndOfInput = false;
  bool multiplexed = false;
  bool interrupted = state->ExtraPage;
  while (!state->WriteError && !state->Damaged && !multiplexed) {
    const int result = ogg_sync_pageout(&state->Sync, &page);
    if (result < 0) {
      state->Damaged = true;
      break;
    }
    if (result == 1) {
      // More of the first stream after another stream's page: its packets would be
      // left behind the end the rewrite has just written.
      // (A stream that ended with its end-of-stream page may be followed by a new
      // link under the same serial number, which starts with its own first page.)
      if (ogg_page_serialno(&page) == state->Serial) {
        if (ogg_page_bos(&page))
          interrupted = false;
        else if (interrupted)
          multiplexed = true;
      }
      if (!multiplexed)
        state->WritePage(page);
      continue;
    }
    if (state->ReadChunk() == 0)
      break;
  }
  const bool partial = state->Sync.fill > state->Sync.returned;
  state->Identification = STPacketCopy();
  state->Setup = STPacketCopy();
  if (state->WriteError) {
    state->LastError = kWriteFailed;
    return -1;
  }
  if (state->ReadError) {
    state->LastError = kReadFailed;
    return -1;
  }
  if (multiplexed) {
    state->LastError = kMultiplexed;
    return -1;
  }
  if (state->Damaged) {
    state->LastError = kCorrupt;
    return -1;
  }
  if (partial) {
    state->LastError = kPartialPage;
    return -1;
  }
  return 0;
}
