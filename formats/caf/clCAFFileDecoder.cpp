/*
 * Reads uncompressed CAF audio through the shared WAV reader core and edits the tags in the "info"
 * chunk. Initialize gives the descriptor to File and Handler and scans at once; CAFScanFile takes
 * the audio range and format from the handler, and the info, property and decoding methods work
 * from these. PrepareToDecodeAudio refuses what ReadRaw could not deliver as plain samples.
 * WriteIDTags and DeleteTags work by path alone: both end in IDTagWriter, which edits a copy and
 * lets it replace the file.
 */
#include "formats/caf/clCAFFileDecoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/ModuleRecords.h"
#include "engine/NStdReport.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"

namespace {

// IDTagWriter reads the place and the padding of the "info" chunk from this per-user key.
const wchar_t* const kHive = L"HKCU";
const wchar_t* const kTaggingKey = L"Software\\Lindqvar\\Kavora\\Tagging";

constexpr uint32_t kLPCM = clCAFHandler::FormatCode("lpcm");

// Caps the value, because a plain cast would turn anything from 2^63 up into a negative number.
int64_t ToInt64(uint64_t value) {
  return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(value);
}

void AddProperty(NTag& properties, const wchar_t* name, const XStr& value, const STNStdReport& report) {
  properties.AddTag(name, value.p);
  NStdReport::Debug((XStr(L"\t") + name + L": " + value).p, report, L"FillAudioProps", true);
}

XStr EncoderSettingsText(uint32_t formatID) {
  struct Entry {
    uint32_t ID;
    const wchar_t* Text;
  };
  static const Entry kNames[] = {
      {clCAFHandler::FormatCode(".mp1"), L"mp1"},  {clCAFHandler::FormatCode(".mp2"), L"mp2"},
      {clCAFHandler::FormatCode(".mp3"), L"mp3"},  {clCAFHandler::FormatCode("MAC3"), L"mac3"},
      {clCAFHandler::FormatCode("MAC6"), L"mac6"}, {clCAFHandler::FormatCode("aac "), L"aac"},
      {clCAFHandler::FormatCode("alac"), L"Apple Lossless"}, {clCAFHandler::FormatCode("alaw"), L"alaw"},
      {clCAFHandler::FormatCode("ima4"), L"ima4"}, {kLPCM, L"Uncompressed (lpcm)"},
      {clCAFHandler::FormatCode("ulaw"), L"ulaw"},
  };
  // Compressed formats are named here too: their properties can be shown although
  // PrepareToDecodeAudio refuses them.
  for (const Entry& entry : kNames) {
    if (entry.ID == formatID)
      return XStr(entry.Text);
  }
  return XStr(L"Unknown");
}

}  // namespace

clCAFFileDecoder::clCAFFileDecoder() = default;

clCAFFileDecoder::~clCAFFileDecoder() {
  // The descriptor belongs to the module.
  Handler.ResetAndClose();
  File.Attach(-1);
}

bool clCAFFileDecoder::Initialize(int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd) {
  Report = report;
  NStdReport::TraceIn(Report, L"Initialize");
  RangeStart = rangeStart;
  RangeEnd = rangeEnd;
  File.Attach(fd);
  Handler.Report = report;
  Handler.Attach(fd);
  return CAFScanFile();
}

bool clCAFFileDecoder::CAFScanFile() {
  const wchar_t* const fn = L"CAFScanFile";
  // Methods that need the format call this first, so a finished scan has to answer at once. A
  // failed one leaves Scanned false and is tried again.
  if (Scanned)
    return true;
  // A FormatID that is already set means the handler has walked the file, and the walk is not
  // repeated.
  if (Handler.FormatID == 0) {
    if (!Handler.Initialize(File.Fd, Report, true))
      return false;
    // A walk without errors does not prove that a format was found, so the code is tested again.
    if (Handler.FormatID == 0) {
      FailScan(L"Invalid CAF File.", fn);
      return false;
    }
  }
  int64_t start = 0;
  int64_t length = 0;
  Handler.GetDataRange(start, length);
  // Zero can stand for a missing data chunk because audio never starts there: the file header and
  // a chunk header come before it.
  if (start == 0) {
    FailScan(L"No Data Chunk Found.", fn);
    return false;
  }
  DataStart = static_cast<uint64_t>(start);
  DataEnd = static_cast<uint64_t>(start) + static_cast<uint64_t>(length);
  const tWAVEFORMATEX* record = Handler.Format.Get();
  // The record is stored first, as the inherited AssignFormatsFromFmt derives the formats from it.
  FmtBytes.Set(record, sizeof(tWAVEFORMATEX));
  AssignFormatsFromFmt();
  Scanned = true;
  return true;
}

void clCAFFileDecoder::FailScan(const wchar_t* message, const wchar_t* fn) {
  // A damaged file gets one error line: when the walk already named the damage (a chunk
  // cut off by the end of the file), what follows from it goes to the debug report.
  if (Handler.ErrorCount > 0)
    Debug(message, fn);
  else
    Error(message, fn);
}

bool clCAFFileDecoder::FillAudioInfo(STkVAudioInfo& info) {
  const wchar_t* const fn = L"FillAudioInfo";
  NStdReport::TraceIn(Report, fn);
  if (!CAFScanFile())
    return false;
  std::memset(&info, 0, sizeof info);
  std::memcpy(&info.WFXEx, Handler.Format.Get(), sizeof(tWAVEFORMATEX));
  info.FileSize = ToInt64(AudioBytes());
  int64_t bps = 0;
  // Uncompressed audio gets its length from its bytes. For other formats bytes say nothing about
  // time, so the frame count is used: 441000 frames at 44100 Hz give 10000 ms.
  if (Handler.FormatID == kLPCM) {
    info.Lengthmsec = SourceFormat.BytesToMs(info.FileSize);
    bps = static_cast<int64_t>(SourceFormat.GetAvgBytesPerSec()) * 8;
  } else {
    const uint64_t rate = SourceFormat.GetSampleRate() == 0 ? 1 : SourceFormat.GetSampleRate();
    info.Lengthmsec =
        ToInt64(static_cast<uint64_t>(static_cast<unsigned __int128>(Handler.TotalFrames) * 1000 / rate));
    const int64_t ms = info.Lengthmsec == 0 ? 1 : info.Lengthmsec;
    // Bytes times 8 bits times 1000, divided by milliseconds, gives bits per second: 160000 bytes
    // in 10000 ms are 128000. The 128-bit product cannot overflow, and a length of zero counts as
    // 1 ms to avoid dividing by zero.
    bps = ToInt64(static_cast<uint64_t>(static_cast<unsigned __int128>(DataEnd - DataStart) * 8000 / ms));
  }
  // The field has 32 bits, so a higher rate is capped instead of wrapping to a negative one.
  info.bps = static_cast<int32_t>(std::min<int64_t>(bps, std::numeric_limits<int32_t>::max()));
  if (DebugOn()) {
    Debug((XStr(L"Audio Length: ") + XStr2Number::Int64_Str(info.Lengthmsec) + L" mili-seconds  " +
           XStr2Number::Int64_Str(info.FileSize) + L" bytes  " + XStr2Number::Int_Str(info.bps / 1000) + L" kbps")
              .p,
          fn);
  }
  NStdReport::TraceOut(Report, fn);
  return true;
}

const XMemBuffer* clCAFFileDecoder::FillAudioProps(const wchar_t* tagKinds) {
  const wchar_t* const fn = L"FillAudioProps";
  NStdReport::TraceIn(Report, fn);
  // The result points into this reader and is valid only until the next call, which empties it
  // first.
  PropertyBlob.Free();
  if (!CAFScanFile())
    return nullptr;
  const XStr kinds(tagKinds ? tagKinds : L"");
  const uint32_t id = Handler.FormatID;
  const uint32_t bits = SourceFormat.GetBitsPerSample();
  const uint32_t rate = SourceFormat.GetSampleRate();
  NTag properties;

  XStr quality;
  // Only lossless formats get a quality text. The "DVD" case needs both a high depth and a high
  // rate, so 24 bits at 44100 Hz falls through to "Perfect". For other formats the text stays
  // empty, which the "Gapless" entry below relies on.
  if (id == kLPCM || id == clCAFHandler::FormatCode("alac")) {
    if (bits == 16 && rate == 48000)
      quality = L"DAT  (Lossless)";
    else if (bits == 16 && rate == 44100)
      quality = L"CD  (Lossless)";
    else if (bits >= 24 && rate >= 48000)
      quality = L"DVD  (Lossless)";
    else
      quality = L"Perfect  (Lossless)";
    properties.AddTag(L"Audio Quality", quality.p);
  }
  Debug((XStr(L"\tAudio Quality: ") + quality).p, fn);

  AddProperty(properties, L"Encoder Settings", EncoderSettingsText(id), Report);

  uint64_t samples = 0;
  if (id == kLPCM) {
    // A block holds one sample of every channel, so the count is per channel: 176400 bytes with a
    // block of 4 give 44100. A block size of zero counts as 1 to avoid dividing by zero.
    const uint64_t align = SourceFormat.GetBlockAlign() == 0 ? 1 : SourceFormat.GetBlockAlign();
    samples = AudioBytes() / align;
  } else {
    // A negative frame count is shown as none.
    samples = static_cast<uint64_t>(std::max<int64_t>(0, Handler.TotalFrames));
  }
  const XStr sampleText = XFormat::IntGrouped(ToInt64(samples));
  if (samples != 0)
    properties.AddTag(L"Sample Count", sampleText.p);
  Debug((XStr(L"\tSample Count: ") + sampleText).p, fn);

  XStr chunks;
  // The chunks are listed in file order, each with its four characters and payload size.
  for (int64_t i = 0; i < Handler.Chunks.Count(); ++i) {
    const STCAFChunk* chunk = Handler.Chunks.GetAt(i);
    if (i != 0)
      chunks += L",  ";
    chunks += L"'";
    chunks += clCAFHandler::FourCCToText(chunk->Type);
    chunks += L"' ";
    chunks += XFormat::ByteSize(chunk->Size, false);
  }
  AddProperty(properties, L"Riff Chunks", chunks, Report);

  if (!kinds.IsEmpty())
    AddProperty(properties, L"ID Tag", kinds, Report);

  XStr contains;
  auto addContained = [&contains](const XStr& what) {
    if (!contains.IsEmpty())
      contains += L", ";
    contains += what;
  };
  XStr artType;
  XStr artDescription;
  // ReadIDTags fills Tags from the file, so it has to run before this method for these entries to
  // appear.
  if (Tags.GetAlbumArt(1, artType, artDescription) != nullptr)
    addContained(XStr(L"Album Art"));
  if (Tags.FindTag(L"_cdtoc") != nullptr)
    addContained(XStr(L"CD TOC"));
  if (Tags.FindTag(L"_CRC") != nullptr)
    addContained(XStr(L"CRC"));
  if (Tags.FindTag(L"replaygain_track_gain") != nullptr || Tags.FindTag(L"replaygain_album_gain") != nullptr)
    addContained(XStr(L"ReplayGain"));
  if (!kinds.IsEmpty())
    addContained(XStr(L"ID Tag [") + kinds + L"]");
  if (!contains.IsEmpty())
    AddProperty(properties, L"Contains", contains, Report);

  // The word stands behind a quality name, at index 5 in "CD  (Lossless)", so a match is always
  // above zero. An empty quality gives "No".
  AddProperty(properties, L"Gapless", XStr(quality.Find(L"Lossless") > 0 ? L"Yes" : L"No"), Report);

  if (!properties.ToRawData(PropertyBlob))
    return nullptr;
  NStdReport::TraceOut(Report, fn);
  return &PropertyBlob;
}

const XMemBuffer* clCAFFileDecoder::ReadIDTags(XStr& tagKinds) {
  tagKinds = L"";
  TagBlob.Free();
  // The handler collected these tags while it scanned the file, so nothing is read from the file
  // here.
  Tags.CopyFrom(Handler.InfoTags);
  if (!Tags.ToRawData(TagBlob))
    return nullptr;
  NStdReport::TraceOut(Report, L"ReadIDTags");
  return &TagBlob;
}

bool clCAFFileDecoder::PrepareToDecodeAudio(STkVAudioInfo& info) {
  const wchar_t* const fn = L"PrepareToDecodeAudio";
  if (!CAFScanFile())
    return false;
  if (Handler.FormatID != kLPCM) {
    Error(L"Only uncompressed CAF files are supported.", fn);
    return false;
  }
  // The frames are read as the description's channels times whole bytes per sample;
  // a file whose packets are laid out otherwise would be read out of step.
  if (Handler.BytesPerPacket != 0 && Handler.BytesPerPacket != SourceFormat.GetBlockAlign()) {
    Error((XStr(L"Error unsupported CAF sample layout: ") + XStr2Number::UInt_Str(Handler.BytesPerPacket) +
           L" bytes per frame.")
              .p,
          fn);
    return false;
  }
  return clWaveReaderCore::PrepareToDecodeAudio(info);
}

void clCAFFileDecoder::SwapSampleBytes(uint8_t* buffer, uint64_t size, uint32_t bitsPerSample) {
  // Depths are rounded up to whole bytes: 12 bits take 2, and 20 bits take 3. Single bytes have no
  // order to change.
  const uint32_t width = bitsPerSample < 8 ? 1 : (bitsPerSample + 7) / 8;
  if (buffer == nullptr || width < 2 || width > 8)
    return;
  // A remainder shorter than one sample is left as it is.
  for (uint64_t at = 0; at + width <= size; at += width)
    std::reverse(buffer + at, buffer + at + width);
}

bool clCAFFileDecoder::ReadRaw(void* buffer, uint32_t size) {
  if (!clFileReader::ReadRaw(buffer, size))
    return false;
  // The reader core expects little-endian samples. The swap counts from the start of the buffer,
  // so each read has to begin on a sample boundary and cover whole samples, or the bytes of
  // neighbouring samples would be mixed.
  if (!Handler.LittleEndian)
    SwapSampleBytes(static_cast<uint8_t*>(buffer), size, SourceFormat.GetBitsPerSample());
  return true;
}

// Settings 1 to 5 double the padding from 1024 up to 16384 bytes; any other value, a missing one
// included, means no padding.
uint32_t clCAFFileDecoder::PaddingForSetting(int64_t value) {
  switch (value) {
    case 1:
      return 1024;
    case 2:
      return 2048;
    case 3:
      return 4096;
    case 4:
      return 8192;
    case 5:
      return 16384;
    default:
      return 0;
  }
}

// Works in three stages: a probe decides whether the file may be edited, the new tag set is put
// together, and the "info" chunk is inserted, replaced or removed in a copy. With removeItems the
// tags only supply names to take out; removeAll drops everything and goes before it. The result is
// also true when there was nothing to do.
bool clCAFFileDecoder::IDTagWriter(const wchar_t* path, NTag& tags, bool removeItems, bool removeAll,
                                   const STNStdReport& report) {
  const wchar_t* const fn = L"IDTagWriter";
  NStdReport::Debug((XStr(L"Opening file '") + (path ? path : L"") + L"' for write access: ").p, report, fn, true);
  // Only an existing file is opened: tags alone, written into a file created here,
  // would make no CAF file.
  XFile file;
  if (path == nullptr || *path == 0 || !file.Open(path, XFile::kRead | XFile::kWrite, XFile::kOpenExisting)) {
    NStdReport::Error(XPath::OpenErrorText(path).p, report, fn);
    return false;
  }
  NStdReport::Debug(L"Opened", report, fn, true);
  {
    clCAFHandler probe;
    if (!probe.Initialize(file.Fd, report, true)) {
      // Not a CAF file: nothing is written and the write counts as done; but a file that
      // could not be read is no file of another kind.
      if (probe.ReadFailed)
        NStdReport::Error(L"Error reading the file, its tags were not written.", report, fn);
      return !probe.ReadFailed;
    }
    // The walk can succeed although a read failed on the way, and a chunk table with gaps must not
    // guide an edit.
    if (probe.ReadFailed) {
      NStdReport::Error(L"Error reading the file, its tags were not written.", report, fn);
      return false;
    }
    if (probe.Chunks.Count() == 0) {
      // An empty file scans without error but has no file header to put a chunk behind.
      NStdReport::Error(L"Error the file holds no CAF chunks; its tags are not changed.", report, fn);
      return false;
    }
    if (probe.CutShort) {
      // A chunk written behind a file cut short would lie inside its last chunk's stated
      // extent and be read as part of it.
      NStdReport::Error(L"Error the file ends inside its last chunk; its tags are not changed.", report, fn);
      return false;
    }
    probe.ResetAndClose();
  }
  // An edit moves, adds or cuts chunks in several steps: a process killed between two of
  // them would leave a file that is neither the old one nor the new one. So the steps
  // are made on a copy beside the file, which takes the file's place in one rename once
  // every step has succeeded; a failure throws the copy away.
  XFileRewrite copy;
  // Only the explicit Commit at the end may put the copy in place, so no early return can replace
  // the file.
  copy.CommitOnFinish = false;
  if (!copy.BeginCopy(file.Fd)) {
    NStdReport::Error(L"Error the file could not be copied for its new tags, it was left as it was.", report, fn);
    return false;
  }
  clCAFHandler handler;
  // The walk is repeated on the copy because the handler edits through the descriptor it was
  // given.
  if (!handler.Initialize(copy.Fd, report, true) || handler.ReadFailed) {
    NStdReport::Error(L"Error reading the copy of the file, its tags were not written.", report, fn);
    copy.Discard();
    return false;
  }
  // A negative index means the file has no "info" chunk yet.
  const int64_t infoIndex = handler.GetChunkIndex(L"info");
  NTag existing(handler.InfoTags);
  const int64_t position = XRegistry::GetInt(L"CAFInfoPos", kHive, kTaggingKey);
  const uint32_t padding = PaddingForSetting(XRegistry::GetInt(L"CAFInfoPaddingSize", kHive, kTaggingKey));

  NTag toWrite;
  if (removeAll) {
    // Nothing stays.
  } else if (removeItems) {
    // What remains after the named tags are taken out is written back: Title and Artist less
    // Artist leaves Title.
    for (int64_t i = 0; i < tags.Count(); ++i) {
      const STInternalTag* item = tags.GetAt(i);
      existing.ExtractTag(item->Name.p);
    }
    toWrite.CopyFrom(existing);
  } else {
    // The file's own tags are merged into the new ones, so a write adds to the tag set instead of
    // starting it afresh.
    toWrite.CopyFrom(tags);
    toWrite.MergeFrom(existing, false);
  }

  bool ok = true;
  bool changed = false;
  // An empty set is not written as an empty chunk: an existing "info" chunk is removed, and
  // without one the file stays untouched.
  if (toWrite.Count() != 0) {
    XMemBuffer payload;
    changed = true;
    if (!handler.TagsToInfo(toWrite, payload)) {
      ok = false;
    } else if (infoIndex < 0) {
      // The new chunk goes to the end unless the setting asks for it in front of the audio. With
      // "desc" and "data" in the table that means index 2 or index 1.
      int64_t index = handler.Chunks.Count();
      const int64_t dataIndex = handler.GetDataChunkIndex();
      if (position != 0 && dataIndex >= 0)
        index = dataIndex;
      ok = handler.InsertChunkInFile(index, L"info", payload, padding);
    } else {
      ok = handler.ReplaceChunkInFile(infoIndex, payload, padding);
    }
  } else if (infoIndex >= 0) {
    changed = true;
    ok = handler.RemoveChunkFromFile(infoIndex);
  }
  // A read that failed during the edit may have left wrong bytes in the copy, so it counts as a
  // failure even when the step reported success.
  ok = ok && !handler.ReadFailed;
  // The handler and the original file are let go before the copy takes the file's place.
  handler.ResetAndClose();
  file.Close();
  if (!ok)
    NStdReport::Error(L"Error the tags were not written, the file was left as it was.", report, fn);
  // Without a change the copy is thrown away and the call still succeeds, so the file is not
  // replaced for nothing.
  if (!ok || !changed) {
    copy.Discard();
    return ok;
  }
  if (!copy.Commit()) {
    NStdReport::Error(L"Error writing to file, disk full? The file was left as it was.", report, fn);
    return false;
  }
  return true;
}

bool clCAFFileDecoder::WriteIDTags(const wchar_t* path, const void* blob, uint64_t size, const STNStdReport& report) {
  if (path == nullptr || blob == nullptr || size == 0)
    return false;
  NTag tags;
  tags.FromRawData(blob, ToInt64(size));
  // A blob that holds no tags succeeds without opening the file, unlike a missing or empty blob,
  // which is refused above.
  if (tags.Count() == 0)
    return true;
  return IDTagWriter(path, tags, false, false, report);
}

bool clCAFFileDecoder::DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll,
                                  const STNStdReport& report) {
  NTag tags;
  // The values stay empty because IDTagWriter looks only at the names when it removes tags.
  for (int64_t i = 0; i < names.Count(); ++i)
    tags.AddTag(names.GetText(i), L"");
  return IDTagWriter(path, tags, true, removeAll, report);
}
