/*
 * Provides a decoder and an encoder for a tiny "TONE" sound format plus six effects, all steered
 * by and recorded in the one Control that Ctl() returns. Audio runs from the decoder's Open and
 * DecodeBlock through effects that may swap the block's data for their own, to EncodeBlock;
 * EndConversion then writes the header. Pointers handed out in records lead into members of the
 * module that gave them, so that module must outlive their use. Tables() offers the modules to a
 * host, while MakeTone and ParseTone build and check such files without modules.
 */
#include "engine/ToneModules.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "foundation/text/XNativePath.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

namespace tone {

// The Control is created on first use and shared by the whole process. Its switches and records
// keep their values from one conversion to the next until something assigns them anew.
Control& Ctl() {
  static Control control;
  return control;
}

namespace {

// Mark 4, channels 2, rate 4, bits 2, tag 2, two zero bytes, data length 4: 20 in all. Header,
// Open and ParseTone must agree on it.
constexpr size_t kHeaderBytes = 20;

// Appends the value's bytes in the machine's own order. Callers name the type explicitly, because
// its size fixes the offsets of the fields that follow.
template <class T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copies with memcpy because a field may lie unaligned, such as the 32-bit rate at offset 6. There
// is no range check: the caller must first make sure that the string reaches past the field.
template <class T>
T Take(const std::string& in, size_t at) {
  T value{};
  std::memcpy(&value, in.data() + at, sizeof value);
  return value;
}

std::string Header(const ToneFormat& format, uint32_t dataBytes) {
  std::string out = "TONE";
  Put<uint16_t>(out, format.Channels);
  Put<uint32_t>(out, format.Rate);
  Put<uint16_t>(out, format.Bits);
  Put<uint16_t>(out, format.Tag);
  // Fills offsets 14 and 15, which puts the data length at 16; the readers skip these bytes.
  Put<uint16_t>(out, 0);
  Put<uint32_t>(out, dataBytes);
  return out;
}

std::string Native(const wchar_t* path) {
  return XNativePath::Encode(path);
}

bool Is(const wchar_t* key, const wchar_t* name) {
  return XStr::CompareStatic(key, name) == 0;
}

void FillInfo(STkVAudioInfo& info, const ToneFormat& format) {
  tWAVEFORMATEX& f = info.WFXEx.Format;
  f.wFormatTag = format.Tag;
  f.nChannels = format.Channels;
  f.nSamplesPerSec = format.Rate;
  f.wBitsPerSample = format.Bits;
  // For 16-bit stereo at 44100 this gives 2 * 16 / 8 = 4 bytes per frame and then 4 * 44100 =
  // 176400 bytes per second. The second figure uses the first, so the order matters.
  f.nBlockAlign = static_cast<uint16_t>(format.Channels * format.Bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * format.Rate;
  f.cbSize = 0;
}

// One instance serves one file: Open reads the header, DecodeBlock is called until LastBlock is 1,
// and Close gives up the descriptor and the blobs. The count of bytes done runs from construction
// and is not reset by Open.
class ToneDecoder {
public:
  explicit ToneDecoder(const STNStdReport& report) : report(report) { ++Ctl().LiveModules; }
  ~ToneDecoder() {
    // Counted down here and up in the constructor, so LiveModules shows whether a host destroyed
    // what it created.
    --Ctl().LiveModules;
    if (fd >= 0)
      close(fd);
  }

  int Get(const wchar_t* key, STModuleValue* value) {
    static const wchar_t* const kExtensions[][2] = {{L".tone", L"Test tone"}, {L".flac", L"Test tone as FLAC"}};
    if (Is(key, L"Decodes")) {
      // The caller asks with Index 0, 1 and so on, and the 0 answered for Index 2 ends the list.
      if (value->Index < 0 || value->Index >= 2)
        return 0;
      value->Text1 = kExtensions[value->Index][0];
      value->Text2 = kExtensions[value->Index][1];
      return 1;
    }
    // This is the property that ToneEncoder requests through "Communicate"; the fixed number can
    // be recognized when it comes back in CommunicateResults.
    if (Is(key, L"Tone Property")) {
      value->OutValue = 4242;
      return 1;
    }
    return 0;
  }

  int Set(const wchar_t* key, STModuleValue* value) {
    if (Is(key, L"BatchID")) {
      Ctl().DecoderBatchID = value->Choice;
      return 1;
    }
    if (Is(key, L"Decode As")) {
      Ctl().DecodeAs = value->Text1 ? value->Text1 : L"";
      return 1;
    }
    if (Is(key, L"IDTags")) {
      // A refused write leaves no trace in Control, so TagWrites counts the accepted ones only.
      if (Ctl().DecoderFailsTagWrite || !value->Text1)
        return 0;
      Ctl().TaggedFile = value->Text1;
      // The blob's length travels in Choice, as the data may hold zero bytes and has no terminator
      // to rely on.
      Ctl().WrittenTags.assign(static_cast<const char*>(value->Data), static_cast<size_t>(value->Choice));
      ++Ctl().TagWrites;
      return 1;
    }
    return 0;
  }

  int Open(STDecoderOpen* open) {
    // The switch is an environment variable because a child process inherits those, while values
    // set in Control would be lost across an exec.
    if (getenv("TONE_STRAY_OUTPUT")) {
      // A library that prints on its own: a converter child must not pass this on.
      (void)!write(1, "stray stdout\n", 13);
      (void)!write(2, "stray stderr\n", 13);
    }
    fd = ::open(Native(open->FileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      NStdReport::Error(L"Error: Unable to open tone file.", report, L"Open");
      return 0;
    }
    std::string header(kHeaderBytes, '\0');
    // A file shorter than the header gives a short read and fails here, before fields are taken
    // from it. The descriptor stays open until Close or the destructor.
    if (read(fd, header.data(), kHeaderBytes) != static_cast<ssize_t>(kHeaderBytes) || header.compare(0, 4, "TONE") != 0) {
      NStdReport::Error(L"Error: Not a tone file.", report, L"Open");
      return 0;
    }
    format.Channels = Take<uint16_t>(header, 4);
    format.Rate = Take<uint32_t>(header, 6);
    format.Bits = Take<uint16_t>(header, 10);
    format.Tag = Take<uint16_t>(header, 12);
    // Taken on trust from the header. If it promises more than the file holds, Open still succeeds
    // and the shortage appears in DecodeBlock.
    declared = Take<uint32_t>(header, 16);
    FillInfo(open->AudioInfo, format);
    const uint32_t perSecond = open->AudioInfo.WFXEx.Format.nAvgBytesPerSec;
    // Widened to 64 bits before multiplying, as 5000000 bytes times 1000 would overflow 32 bits.
    // 352800 bytes at 176400 per second give 2000 ms; a rate of 0 gives length 0 instead of a
    // division by zero.
    open->AudioInfo.Lengthmsec = perSecond ? static_cast<int64_t>(declared) * 1000 / perSecond : 0;
    // A value of 0 or more replaces the computed length, so a test can make the announced length
    // differ from the audio; a negative one leaves it alone.
    if (Ctl().DecoderAnnouncesMs >= 0)
      open->AudioInfo.Lengthmsec = Ctl().DecoderAnnouncesMs;
    open->AudioInfo.FileSize = declared;
    open->AudioInfo.bps = static_cast<int32_t>(perSecond * 8);
    if ((open->Flags & STDecoderOpen::ReadIDTags) && !Ctl().SourceTags.empty()) {
      // Copied into a member first, so the pointer in the open record does not depend on Control
      // staying unchanged.
      tags = Ctl().SourceTags;
      open->Tags = tags.data();
      open->TagsSize = static_cast<uint32_t>(tags.size());
    }
    if ((open->Flags & STDecoderOpen::FillAudioProps) && !Ctl().SourceProperties.empty()) {
      properties = Ctl().SourceProperties;
      open->Properties = properties.data();
      open->PropertiesSize = static_cast<uint32_t>(properties.size());
    }
    return 1;
  }

  int Close(STEncoderBegin*) {
    if (fd >= 0)
      close(fd);
    // Marks the descriptor as gone, or the destructor would close the same number again, which
    // might by then belong to another file.
    fd = -1;
    // The blobs handed out on Open live until Close, and not a moment longer.
    std::string().swap(tags);
    // Swapping with a temporary drops the old storage at once, whereas clear() may keep it
    // allocated.
    std::string().swap(properties);
    return 1;
  }

  int DecodeBlock(STAudioBlock* block, double) {
    // With BlockBytes 4096 and 10000 declared bytes the blocks are 4096, 4096 and 1808 long, and
    // the third has LastBlock set.
    uint32_t want = Ctl().BlockBytes;
    // Setting the lowest bit makes the size odd, 4096 becoming 4097, so block edges fall inside a
    // 16-bit sample.
    if (Ctl().OddBlocks)
      want |= 1;
    const uint32_t left = declared - done;
    if (want > left)
      want = left;
    // The buffer is reused, so the data of a block is valid only until the next DecodeBlock.
    buffer.resize(want);
    // With nothing left there is no read. A file that declares 0 bytes thus gives one empty block
    // that is also the last.
    const ssize_t got = want ? read(fd, buffer.data(), want) : 0;
    if (got != static_cast<ssize_t>(want)) {
      NStdReport::Error(L"Error: Unexpected end of audio data.", report, L"DecodeBlock");
      return 0;
    }
    // Filled afresh for each block because an effect may have changed the previous one, as
    // DownmixEffect does with the channel count.
    FillInfo(block->Info, format);
    const uint32_t perSecond = block->Info.WFXEx.Format.nAvgBytesPerSec;
    // Computed before done moves on, so it is the time at which this block starts: 0 for the
    // first.
    block->Position = perSecond ? static_cast<int64_t>(done) * 1000 / perSecond : 0;
    done += want;
    block->Data = buffer.data();
    block->DataLen = want;
    block->LastBlock = done >= declared ? 1 : 0;
    block->FileName = L"tone-input";
    return 1;
  }

  int SetPosition(int64_t) { return 1; }
  static int DeleteATag(const wchar_t*, const wchar_t*) { return 1; }

private:
  STNStdReport report;
  int fd = -1;
  ToneFormat format;
  uint32_t declared = 0;
  uint32_t done = 0;
  std::string buffer;
  std::string tags;
  std::string properties;
};

// Writes a blank header, then the blocks, then the real header over the blank one.
// BeginConversion, EncodeBlock and EndConversion must run in that order on one instance, and the
// switches in Control make single steps fail or stay silent.
class ToneEncoder {
public:
  explicit ToneEncoder(const STNStdReport& report) : report(report) { ++Ctl().LiveModules; }
  ~ToneEncoder() {
    --Ctl().LiveModules;
    if (fd >= 0)
      close(fd);
  }

  int Get(const wchar_t* key, STModuleValue* value) {
    if (Is(key, L"Extension")) {
      value->Text1 = L".tone";
      return 1;
    }
    // This key and the two after it are plain yes or no questions, so the answer is the return
    // value and the record is left untouched.
    if (Is(key, L"NeedHQAudio"))
      return Ctl().EncoderNeedsHQ;
    if (Is(key, L"SendRawUnCompressed"))
      return Ctl().EncoderReadsSource;
    if (Is(key, L"SendOverReplayGainTags"))
      return Ctl().EncoderWantsReplayGain;
    if (Is(key, L"RequiresDSP")) {
      if (Ctl().RequiredDSP.empty())
        return 0;
      // Points into Control's own string, so it holds only while RequiredDSP is not changed.
      value->Text2 = Ctl().RequiredDSP.c_str();
      return 1;
    }
    if (Is(key, L"Communicate")) {
      // Text1 carries the question in and the answer out, so it has to be tested before it is
      // overwritten below.
      if (!Ctl().EncoderCommunicates || !value->Text1 || XStr::CompareStatic(value->Text1, L"BeforeEncoding") != 0)
        return 0;
      if (value->Index == 0) {
        // Cleared so that the number from an earlier exchange cannot be mistaken for the new
        // answer.
        forwarded = STModuleValue{};
        value->Text1 = L"decoder";
        value->Text2 = L"GET";
        value->Text3 = L"Tone Property";
        // The receiver of the request writes its answer into this member, which is why it cannot
        // be a local variable. Set("CommunicateResult") reads it later.
        value->Data = &forwarded;
        return 1;
      }
      if (value->Index == 1) {
        value->Text1 = L"Transmuter";
        value->Text2 = L"get";
        value->Text3 = L"Anything";
        value->Data = &forwarded;
        return 1;
      }
      return 0;
    }
    return 0;
  }

  // For "CommunicateResult" a Choice of 0 is recorded as 0, otherwise the number left in forwarded
  // is stored, such as 4242 from the decoder's "Tone Property". Unknown keys answer 0.
  int Set(const wchar_t* key, STModuleValue* value) {
    if (Is(key, L"Priority"))
      Ctl().Priority = value->Text1 ? value->Text1 : L"";
    else if (Is(key, L"CallingApplication"))
      Ctl().CallingApplication = value->Text1 ? value->Text1 : L"";
    else if (Is(key, L"BatchID"))
      Ctl().EncoderBatchID = value->Choice;
    else if (Is(key, L"CommunicateResult"))
      Ctl().CommunicateResults.push_back(value->Choice == 0 ? 0 : static_cast<int>(forwarded.OutValue));
    else
      return 0;
    return 1;
  }

  int BeginConversion(STEncoderBegin* begin) {
    Ctl().EncoderInFile = begin->InFile ? begin->InFile : L"";
    Ctl().EncoderOutFile = begin->OutFile ? begin->OutFile : L"";
    Ctl().EncoderSettings = begin->EncoderSettings ? begin->EncoderSettings : L"";
    // A record without tags is copied with length 0, whatever TagsSize says.
    Ctl().EncoderTags.assign(static_cast<const char*>(begin->Tags), begin->Tags ? begin->TagsSize : 0);
    fd = ::open(Native(begin->OutFile).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      NStdReport::Error(L"Error: Unable to create output file.", report, L"BeginConversion");
      return 0;
    }
    // Returns after the file has been created, so the output exists but stays empty.
    if (Ctl().EncoderWritesNothing)
      return 1;
    // Room for the header, written when the format of the last block is known.
    const std::string blank(kHeaderBytes, '\0');
    // Moves the file position to 20, so that the first block lands directly behind the header.
    return write(fd, blank.data(), blank.size()) == static_cast<ssize_t>(blank.size());
  }

  int EncodeBlock(STAudioBlock* block) {
    // Counted before the check, so with a fresh count EncoderFailsAtBlock 1 fails the first block.
    // The count lives in Control and runs on over several conversions unless it is reset.
    ++Ctl().BlocksEncoded;
    if (Ctl().EncoderFailsAtBlock == Ctl().BlocksEncoded) {
      if (Ctl().EncoderFailureSaysWhy)
        NStdReport::Error(L"Error: The tone writer cannot take this block.", report, L"EncodeBlock");
      return 0;
    }
    if (Ctl().EncoderComplainsButSucceeds && Ctl().BlocksEncoded == 1)
      NStdReport::Error(L"Error: The tone writer is unhappy.", report, L"EncodeBlock");
    const tWAVEFORMATEX& f = block->Info.WFXEx.Format;
    // The format of the last block wins. When an effect turns stereo into mono, the header must
    // describe what was written, not what the source was.
    format = ToneFormat{f.nChannels, f.nSamplesPerSec, f.wBitsPerSample, f.wFormatTag};
    if (Ctl().EncoderWritesNothing)
      return 1;
    // An empty block skips the write and still succeeds; a short write fails without adding to the
    // written total.
    if (block->DataLen && write(fd, block->Data, block->DataLen) != static_cast<ssize_t>(block->DataLen))
      return 0;
    written += block->DataLen;
    block->FileName = L"tone-output";
    return 1;
  }

  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted) {
    ++Ctl().EncoderEnds;
    if (!Ctl().EncoderReportsFiles.empty()) {
      // Builds a tag blob with FileName1, FileName2 and so on. The bytes stay in the fileList
      // member, so begin->Properties is still valid after this call returns.
      NTag files;
      for (size_t i = 0; i < Ctl().EncoderReportsFiles.size(); ++i)
        files.AddTag((L"FileName" + std::to_wstring(i + 1)).c_str(), Ctl().EncoderReportsFiles[i].c_str());
      files.ToRawData(fileList);
      begin->Properties = fileList.data;
      begin->PropertiesSize = static_cast<uint32_t>(fileList.size);
    }
    // With EncoderWritesNothing the header is empty, and writing 0 bytes returns 0, so the
    // comparison below still succeeds.
    const std::string header = Ctl().EncoderWritesNothing ? std::string() : Header(format, written);
    // pwrite goes to offset 0 whatever the current position is, and replaces the 20 blank bytes
    // without touching the audio behind them.
    const bool ok = pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    close(fd);
    fd = -1;
    *tagsWanted = Ctl().EncoderTagsWanted;
    return ok;
  }

private:
  STNStdReport report;
  int fd = -1;
  ToneFormat format;
  uint32_t written = 0;
  STModuleValue forwarded{};
  XMemBuffer fileList;
};

// The base of the test effects: records its calls under its name.
template <const char* Name>
class RecordingEffect {
public:
  explicit RecordingEffect(const STNStdReport& report) : report(report) { ++Ctl().LiveModules; }
  ~RecordingEffect() { --Ctl().LiveModules; }
  int Get(const wchar_t* key, STModuleValue*) { return Is(key, L"IsLive") ? 1 : 0; }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  int BeginConversion(STEncoderBegin*, const wchar_t*) { return Note("Begin"); }
  int EndConversion(STEncoderBegin*) { return Note("End"); }
  int AfterConversion(STEncoderBegin* begin) {
    Ctl().AfterConversionFiles.push_back(begin->OutFile ? begin->OutFile : L"");
    return Note("After");
  }
  // Records the call and then answers 0, since Note's 1 is combined with false. Effects that
  // handle whole files define their own version.
  int PassNonLive(const wchar_t*, STkVAudioInfo*, const wchar_t*, const wchar_t*) { return Note("NonLive") && false; }
  int PassAudioBlock(STAudioBlock*) { return Note("Block"); }

protected:
  // Adds a text such as "Invert:Begin" to Control's list and returns 1, so that an entry can
  // record and succeed in one statement. The order of the list is the order of the calls across
  // effects.
  int Note(const char* entry) {
    const std::string call = std::string(Name) + ":" + entry;
    // Blocks are many; one note per kind keeps the record short.
    if (std::string(entry) != "Block" || std::find(Ctl().EffectCalls.begin(), Ctl().EffectCalls.end(), call) ==
                                             Ctl().EffectCalls.end())
      Ctl().EffectCalls.push_back(call);
    return 1;
  }
  STNStdReport report;
};

// Named arrays are needed because a string literal cannot be a template argument, while an array
// with static storage can.
constexpr char kInvertName[] = "Invert";
constexpr char kDownmixName[] = "Downmix";
constexpr char kReverseName[] = "Reverse";
constexpr char kKeepName[] = "Keep ReplayGain";
constexpr char kBatchName[] = "Batch Listener";
constexpr char kRetagName[] = "Retag";

class InvertEffect : public RecordingEffect<kInvertName> {
public:
  using RecordingEffect::RecordingEffect;
  // The base method is not virtual. This one is reached because the record is made for the derived
  // type, and it has to call Note itself.
  int PassAudioBlock(STAudioBlock* block) {
    Note("Block");
    // A block of its own: the decoder's buffer stays the decoder's.
    const int16_t* in = static_cast<const int16_t*>(block->Data);
    // Treats the data as 16-bit samples without looking at the format; DataLen / 2 is the number
    // of samples.
    out.assign(in, in + block->DataLen / 2);
    for (int16_t& sample : out)
      sample = static_cast<int16_t>(-sample);
    block->Data = out.data();
    return 1;
  }

private:
  std::vector<int16_t> out;
};

class DownmixEffect : public RecordingEffect<kDownmixName> {
public:
  using RecordingEffect::RecordingEffect;
  int PassAudioBlock(STAudioBlock* block) {
    Note("Block");
    tWAVEFORMATEX& f = block->Info.WFXEx.Format;
    // The frame arithmetic below assumes 4 bytes per frame, so other formats are refused before
    // data is read.
    if (f.nChannels != 2 || f.wBitsPerSample != 16) {
      NStdReport::Error(L"Error: Downmix takes 16-bit stereo only.", report, L"PassAudioBlock");
      return 0;
    }
    const int16_t* in = static_cast<const int16_t*>(block->Data);
    const size_t frames = block->DataLen / 4;
    out.resize(frames);
    // The two channels are added as int, which cannot overflow for 16-bit values, and then halved:
    // 100 and 300 give 200.
    for (size_t i = 0; i < frames; ++i)
      out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
    block->Data = out.data();
    // 4096 bytes of stereo are 1024 frames and become 2048 bytes. The format fields must follow,
    // because the encoder writes its header from them.
    block->DataLen = static_cast<uint32_t>(frames * 2);
    f.nChannels = 1;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = f.nSamplesPerSec * 2;
    return 1;
  }

private:
  std::vector<int16_t> out;
};

class ReverseEffect : public RecordingEffect<kReverseName> {
public:
  using RecordingEffect::RecordingEffect;
  // Answers 0 to "IsLive" too, unlike the base, which marks this effect as one that works on a
  // whole file through PassNonLive.
  int Get(const wchar_t*, STModuleValue*) { return 0; }
  int PassNonLive(const wchar_t* path, STkVAudioInfo* info, const wchar_t*, const wchar_t* quitEventName) {
    Note("NonLive");
    Ctl().NonLiveQuitEventName = quitEventName ? quitEventName : L"";
    std::string bytes = ReadFile(Native(path));
    const size_t frame = info->WFXEx.Format.nBlockAlign;
    // The test for 0 comes first to protect the remainder. Whole frames are also what lets the
    // loop below count down to exactly 0 instead of wrapping past it.
    if (frame == 0 || bytes.size() % frame != 0) {
      NStdReport::Error(L"Error: Reverse got torn frames.", report, L"PassNonLive");
      return 0;
    }
    std::string reversed;
    reversed.reserve(bytes.size());
    // Copies whole frames from the end, so channels keep their places: 12 bytes with frame 4 are
    // taken from offsets 8, 4 and 0.
    for (size_t at = bytes.size(); at > 0; at -= frame)
      reversed.append(bytes, at - frame, frame);
    // Overwrites the file it was given with the same number of bytes.
    return WriteFile(Native(path), reversed);
  }
};

class KeepReplayGainEffect : public RecordingEffect<kKeepName> {
public:
  using RecordingEffect::RecordingEffect;
  int Get(const wchar_t* key, STModuleValue*) {
    return Is(key, L"IsLive") || Is(key, L"SendOverReplayGainTags") ? 1 : 0;
  }
};

class BatchListenerEffect : public RecordingEffect<kBatchName> {
public:
  using RecordingEffect::RecordingEffect;
  int Set(const wchar_t* key, STModuleValue* value) {
    // Keys other than "BatchEndConversion" are refused, so what Control holds about the batch
    // comes from that one call.
    if (!Is(key, L"BatchEndConversion"))
      return 0;
    Ctl().BatchEndNumber = value->InValue;
    Ctl().BatchEndBlob.assign(static_cast<const char*>(value->Data), static_cast<size_t>(value->Choice));
    Ctl().BatchEndSettings = value->Text1 ? value->Text1 : L"";
    return 1;
  }
};

// Rewrites the output's tags as a tag processing effect does: the begin record's tag
// blob is replaced by one of its own with the title changed.
class RetagEffect : public RecordingEffect<kRetagName> {
public:
  using RecordingEffect::RecordingEffect;
  int BeginConversion(STEncoderBegin* begin, const wchar_t*) {
    Note("Begin");
    NTag tags;
    tags.FromRawData(begin->Tags, begin->Tags ? begin->TagsSize : 0);
    tags.SetTag(L"Title", L"Retagged");
    // On failure the begin record still points at the tags it came with.
    if (!tags.ToRawData(blob))
      return 0;
    // The bytes belong to this effect, so it must stay alive while the record is in use. Whoever
    // reads the record earlier sees the old title.
    begin->Tags = blob.data;
    begin->TagsSize = static_cast<uint32_t>(blob.size);
    return 1;
  }

private:
  XMemBuffer blob;
};

const STDecoderModule kToneDecoder = MakeDecoderModule<ToneDecoder>(L"Tone");
const STEncoderModule kToneEncoder = MakeEncoderModule<ToneEncoder>();
const STDSPModule kInvert = MakeDSPModule<InvertEffect>(L"Invert");
const STDSPModule kDownmix = MakeDSPModule<DownmixEffect>(L"Downmix");
const STDSPModule kReverse = MakeDSPModule<ReverseEffect>(L"Reverse");
const STDSPModule kKeep = MakeDSPModule<KeepReplayGainEffect>(L"Keep ReplayGain");
const STDSPModule kBatch = MakeDSPModule<BatchListenerEffect>(L"Batch Listener");
const STDSPModule kRetag = MakeDSPModule<RetagEffect>(L"Retag");

// The lists carry no count; a null entry ends each of them, and a new module has to go before it.
const STDecoderModule* const kDecoders[] = {&kToneDecoder, nullptr};
const STEncoderEntry kEncoders[] = {{L"Tone Writer", &kToneEncoder}, {nullptr, nullptr}};
const STDSPModule* const kDSPs[] = {&kInvert, &kDownmix, &kReverse, &kKeep, &kBatch, &kRetag, nullptr};

}  // namespace

STModuleTables Tables() {
  // The tables refer to arrays with static lifetime, so the returned value may be copied and kept.
  return STModuleTables{kDecoders, kEncoders, kDSPs};
}

std::string MakeTone(const ToneFormat& format, const std::vector<int16_t>& samples, int64_t declaredBytes) {
  // Samples are stored as two bytes each whatever format.Bits says.
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  // A negative declaredBytes means the true size. With 100 samples, 200 bytes, and a declared 400
  // the result is a file that ends early, on which the decoder fails.
  std::string out = Header(format, declaredBytes < 0 ? bytes : static_cast<uint32_t>(declaredBytes));
  out.append(reinterpret_cast<const char*>(samples.data()), bytes);
  return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// A file that cannot be opened gives the same empty string as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ParseTone(const std::string& bytes, ToneFormat& format, std::vector<int16_t>& samples) {
  // The size test comes first: it keeps the header reads in range and the subtraction below from
  // wrapping.
  if (bytes.size() < kHeaderBytes || bytes.compare(0, 4, "TONE") != 0)
    return false;
  format.Channels = Take<uint16_t>(bytes, 4);
  format.Rate = Take<uint32_t>(bytes, 6);
  format.Bits = Take<uint16_t>(bytes, 10);
  format.Tag = Take<uint16_t>(bytes, 12);
  const uint32_t declared = Take<uint32_t>(bytes, 16);
  // The length must match exactly, so a cut or overlong file is rejected. By then format has been
  // overwritten, while samples has not.
  if (bytes.size() - kHeaderBytes != declared)
    return false;
  samples.resize(declared / 2);
  std::memcpy(samples.data(), bytes.data() + kHeaderBytes, samples.size() * 2);
  return true;
}

}  // namespace tone
