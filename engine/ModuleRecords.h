#pragma once
// The contract between the host and every decoder, encoder and DSP effect: the
// records passed to the module entries, the value record of the property calls, and
// the three records of entry functions. Modules are reached only through these.
//
// The data records are packed (no padding between fields) with little-endian fields:
// modules copy them byte for byte and some are written into files as they stand.
// Texts are zero-terminated 32-bit wide characters owned by whoever produced them. A
// module instance is the opaque pointer its Create returned. Entries answer an int:
// 0 for failure or "no", non-zero for success or "yes", and 0 for a null instance.

#include <cstdint>

#include "engine/STNStdReport.h"
#include "engine/pcm/WaveFormatRecords.h"

#pragma pack(push, 1)

// The audio description passed everywhere.
struct STkVAudioInfo {
  // The sample format; the extensible part counts only when wFormatTag is 0xFFFE with a
  // cbSize of at least 22.
  tWAVEFORMATEXTENSIBLE WFXEx;
  // Bit rate in bits per second.
  int32_t bps;
  // Length in milliseconds: of the whole audio, or of one block in an STAudioBlock.
  int64_t Lengthmsec;
  // Size of the audio in bytes.
  int64_t FileSize;
  int32_t Blank0;
  int32_t Blank1;
};

// One block of PCM. The producer owns Data until its next call; an effect may swap in
// its own buffer and format. The host zeroes the whole block before each DecodeBlock.
struct STAudioBlock {
  void* Data;
  uint32_t DataLen;
  STkVAudioInfo Info;
  // Milliseconds from the start of the audio to the block's first sample.
  int64_t Position;
  uint32_t LastBlock;
  // The file a module is reading or writing right now, when it wants that shown; the
  // host clears it before handing the block on.
  const wchar_t* FileName;
};

// The request of a decoder's Open.
struct STDecoderOpen {
  // Bits of Flags.
  static constexpr uint32_t PrepareToDecodeAudio = 1;
  // No file is opened (FileName null): the host feeds compressed packets through
  // DecodeBlock.
  static constexpr uint32_t ExternalPackets = 2;
  static constexpr uint32_t FillAudioInfo = 4;
  static constexpr uint32_t ReadIDTags = 8;
  static constexpr uint32_t FillAudioProps = 16;
  // With FillAudioInfo or FillAudioProps and without PrepareToDecodeAudio: what the
  // file's headers tell is enough (a decoder that can fill both without setting up its
  // decoding does so; one that cannot ignores the bit). Nothing is decoded afterwards.
  static constexpr uint32_t HeadersOnly = 32;

  // In: the path to open.
  const wchar_t* FileName;
  uint32_t Flags;
  // Out: the decoded output format, its length and size.
  STkVAudioInfo AudioInfo;
  // Out: the source's tags as a raw tag blob, owned by the module until its Close.
  void* Tags;
  uint32_t TagsSize;
  // Out: the source's properties as a raw tag blob ("Audio Quality", "Encoder", ...),
  // owned by the module.
  void* Properties;
  uint32_t PropertiesSize;
};

// Handed to encoder and effect BeginConversion, EndConversion and AfterConversion and
// to decoder Close.
struct STEncoderBegin {
  // Source path ("-" when the audio comes from standard input).
  const wchar_t* InFile;
  // The file to write; in AfterConversion, the output file of that call.
  const wchar_t* OutFile;
  const wchar_t* EncoderSettings;
  // The source format after the pre-rendered effects; effects may change it in place.
  STkVAudioInfo* AudioInfo;
  // The output tags as a raw tag blob, owned by the host.
  void* Tags;
  uint32_t TagsSize;
  // The decoder's property blob; an encoder may replace it in EndConversion to report
  // several output files ("FileName1", "FileName2", ...).
  void* Properties;
  uint32_t PropertiesSize;
  // Non-zero once the conversion has failed; kept up to date by the host.
  uint32_t Failed;
};

// The value of every Get and Set. The caller zeroes it before each call; texts a
// module returns stay its own until its next call or its destruction.
struct STModuleValue {
  // Item number (0-based) or request number.
  int32_t Index;
  // Choice number, size of the blob at Data, batch number, or a result.
  int32_t Choice;
  int64_t InValue;
  int64_t OutValue;
  const wchar_t* Text1;
  const wchar_t* Text2;
  const wchar_t* Text3;
  void* Data;
};

#pragma pack(pop)

static_assert(sizeof(STkVAudioInfo) == 68);
static_assert(sizeof(STAudioBlock) == 100);
static_assert(sizeof(STDecoderOpen) == 104);
static_assert(sizeof(STEncoderBegin) == 60);
static_assert(sizeof(STModuleValue) == 56);

// A module instance as the host sees it.
using tModuleInstance = void*;

// What a module says of an audio format it reads or writes, as a codec descriptor
// does: the format's name as the program's lists show it ("FLAC", "m4a [Apple
// Lossless]"), whether its audio is lossless or lossy (a format that holds either, as
// WavPack does, says both), and the extensions its files carry, each with its dot,
// joined by ";" (".aif;.aiff"). A decoder may read more extensions than its formats
// name: its "Decodes" list says which. A format whose audio is coded at one sample rate
// whatever rate it was made from (Opus: 48000 Hz) names that rate, so that a limit below
// it is known to be out of reach; 0 for a format that keeps the rate it is given.
struct STFormatDescription {
  // Bits of Properties.
  static constexpr uint32_t Lossless = 1;
  static constexpr uint32_t Lossy = 2;

  const wchar_t* Name;
  uint32_t Properties;
  const wchar_t* Extensions;
  uint32_t CodedRate = 0;
};

// The entries of a decoder, in this order, then its display name.
struct STDecoderModule {
  tModuleInstance (*Create)(const STNStdReport* report);
  int (*Destroy)(tModuleInstance instance);
  int (*Get)(tModuleInstance instance, const wchar_t* key, STModuleValue* value);
  int (*Set)(tModuleInstance instance, const wchar_t* key, STModuleValue* value);
  int (*Open)(tModuleInstance instance, STDecoderOpen* open);
  int (*Close)(tModuleInstance instance, STEncoderBegin* begin);
  // The double is passed as 0.0.
  int (*DecodeBlock)(tModuleInstance instance, STAudioBlock* block, double reserved);
  // Position as a sample-frame index.
  int (*SetPosition)(tModuleInstance instance, int64_t frame);
  // Removes the named tags from a file. names: zero-separated texts ended by an empty
  // one, or null.
  int (*DeleteATag)(tModuleInstance instance, const wchar_t* path, const wchar_t* names);
  const wchar_t* Name;
  // The module's file-type lists ("Decodes", "StreamingDecodes") answered without an
  // instance, exactly as its Get answers them; null when only an instance can answer.
  // Choosing a decoder for a file then creates only the module that takes it.
  int (*ListTypes)(const wchar_t* key, STModuleValue* value);
  // The formats the module reads, ended by an entry with a null Name; null when the
  // module describes none.
  const STFormatDescription* Formats;
};

// The entries of an encoder, in this order; the registry keeps its display name beside
// the record.
struct STEncoderModule {
  tModuleInstance (*Create)(const STNStdReport* report);
  int (*Destroy)(tModuleInstance instance);
  // Reserved: 0, and an empty text; the host never calls them.
  int (*Reserved1)(tModuleInstance instance);
  const wchar_t* (*Reserved2)(tModuleInstance instance);
  int (*BeginConversion)(tModuleInstance instance, STEncoderBegin* begin);
  int (*EndConversion)(tModuleInstance instance, STEncoderBegin* begin, uint32_t* tagsWanted);
  int (*EncodeBlock)(tModuleInstance instance, STAudioBlock* block);
  int (*Get)(tModuleInstance instance, const wchar_t* key, STModuleValue* value);
  int (*Set)(tModuleInstance instance, const wchar_t* key, STModuleValue* value);
  // The format the module writes; null when it describes none.
  const STFormatDescription* Format;
};

// The entries of a DSP effect, in this order, then its display name.
struct STDSPModule {
  tModuleInstance (*Create)(const STNStdReport* report);
  int (*Destroy)(tModuleInstance instance);
  int (*Reserved1)(tModuleInstance instance);
  const wchar_t* (*Reserved2)(tModuleInstance instance);
  int (*BeginConversion)(tModuleInstance instance, STEncoderBegin* begin, const wchar_t* settings);
  int (*EndConversion)(tModuleInstance instance, STEncoderBegin* begin);
  // Once per output file, with that file in OutFile.
  int (*AfterConversion)(tModuleInstance instance, STEncoderBegin* begin);
  // A non-live effect works on the whole rendered audio file at once.
  int (*PassNonLive)(tModuleInstance instance, const wchar_t* renderedPath, STkVAudioInfo* info,
                     const wchar_t* settings, const wchar_t* quitEventName);
  int (*PassAudioBlock)(tModuleInstance instance, STAudioBlock* block);
  int (*Get)(tModuleInstance instance, const wchar_t* key, STModuleValue* value);
  int (*Set)(tModuleInstance instance, const wchar_t* key, STModuleValue* value);
  const wchar_t* Name;
};
