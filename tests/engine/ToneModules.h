#pragma once
// A small family of real modules for the converter tests, bound to records by the
// entry shims: a decoder and an encoder of a trivial PCM file format (".tone"), and
// DSP effects that change the audio in ways a test can check sample by sample.
//
// A ".tone" file is a 20-byte header ("TONE", u16 channels, u32 sample rate, u16 bits,
// u16 format tag, u16 reserved, u32 data bytes, all little-endian) and the PCM. A file
// shorter than its header says is truncated, and the decoder says so.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ModuleRegistry.h"

namespace tone {

// What the modules do and saw, for the assertions. Reset before each test.
struct Control {
  // --- behaviour ---
  uint32_t BlockBytes = 4000;
  // The decoder hands out blocks of an odd size (not whole frames).
  bool OddBlocks = false;
  // Raw tag and property blobs the decoder reports on Open (empty: none).
  std::string SourceTags;
  std::string SourceProperties;
  bool DecoderFailsTagWrite = false;
  // The length the decoder announces on Open, when not -1 (its data's length else).
  int64_t DecoderAnnouncesMs = -1;
  // The encoder fails EncodeBlock number n (1-based; 0 never), with or without saying why.
  int EncoderFailsAtBlock = 0;
  bool EncoderFailureSaysWhy = true;
  // The encoder writes an error line but answers success everywhere.
  bool EncoderComplainsButSucceeds = false;
  // The encoder creates its output and writes nothing into it, header included.
  bool EncoderWritesNothing = false;
  bool EncoderNeedsHQ = false;
  // The encoder answers Get("SendRawUnCompressed"): it reads the source itself.
  bool EncoderReadsSource = false;
  bool EncoderWantsReplayGain = false;
  uint32_t EncoderTagsWanted = 1;
  // The encoder asks the decoder for its "Tone Property" through the host at
  // "BeforeEncoding", then asks the host itself ("Transmuter").
  bool EncoderCommunicates = false;
  // The encoder reports these output files ("FileName1", ...) in EndConversion.
  std::vector<std::wstring> EncoderReportsFiles;

  // --- observations ---
  std::wstring EncoderSettings;
  std::wstring EncoderInFile;
  std::wstring EncoderOutFile;
  std::string EncoderTags;
  // What the decoder's tag writer was given, and how often: the engine writes the tags
  // into the finished file before it takes the output's name.
  std::wstring TaggedFile;
  std::string WrittenTags;
  int TagWrites = 0;
  std::wstring Priority;
  std::wstring CallingApplication;
  int DecoderBatchID = 0;
  int EncoderBatchID = 0;
  std::wstring DecodeAs;
  int BlocksEncoded = 0;
  int EncoderEnds = 0;
  std::vector<int> CommunicateResults;
  // "<effect>:<entry>" in call order, e.g. "Invert:Begin", "Reverse:NonLive".
  std::vector<std::string> EffectCalls;
  // Output files named to AfterConversion.
  std::vector<std::wstring> AfterConversionFiles;
  std::wstring NonLiveQuitEventName;
  // Set("BatchEndConversion") as an effect received it.
  int64_t BatchEndNumber = 0;
  std::string BatchEndBlob;
  std::wstring BatchEndSettings;
  std::wstring RequiredDSP;
  int LiveModules = 0;
};

Control& Ctl();

// The tables: decoder "Tone" (".tone", ".flac"), encoder "Tone Writer", effects
// "Invert" (live), "Downmix" (live, stereo to mono), "Reverse" (non-live),
// "Keep ReplayGain" (live, asks for ReplayGain tags), "Batch Listener" (live, records
// the end of a batch), "Retag" (live, puts its own tag blob in the begin record).
STModuleTables Tables();

struct ToneFormat {
  uint16_t Channels = 2;
  uint32_t Rate = 44100;
  uint16_t Bits = 16;
  uint16_t Tag = 1;
};

// Header and samples; declaredBytes overrides the header's data size (a lying header).
std::string MakeTone(const ToneFormat& format, const std::vector<int16_t>& samples, int64_t declaredBytes = -1);
bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// The header of a tone file and its samples as 16-bit values; false for no tone file.
bool ParseTone(const std::string& bytes, ToneFormat& format, std::vector<int16_t>& samples);

}  // namespace tone
