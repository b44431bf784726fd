#pragma once

#include <cstdint>
#include <memory>

#include "engine/ModuleRecords.h"
#include "engine/STNStdReport.h"
#include "foundation/net/XFileHTTP.h"

class clFDKAACDecoder;
class clWaveFormat;
class XMemBuffer;

// What an ADTS frame header says.
struct STADTSHeader {
  uint32_t FrameLength = 0;    // bytes, header included
  uint32_t RateIndex = 0;      // sampling-frequency index
  uint32_t Profile = 0;        // audio object type less one
  uint32_t ChannelConfig = 0;
  uint32_t HeaderBytes = 0;    // 7, or 9 with a CRC
};

// The reader of raw AAC files and streams (ADTS or ADIF framing): finds the framing
// behind a leading ID3v2 tag, estimates bit rate and length, keeps the decoder fed, stops
// at a trailing tag, and decodes blocks of whole frames.
class clAACFrameReader {
 public:
  static constexpr uint32_t kBufferBytes = 0x1200;
  static constexpr int kADTS = 1;
  static constexpr int kADIF = 2;

  clAACFrameReader();
  ~clAACFrameReader();
  clAACFrameReader(const clAACFrameReader&) = delete;
  clAACFrameReader& operator=(const clAACFrameReader&) = delete;

  // Opens the file or stream and makes the decoder; true when a decodable stream was
  // found (its channels, rate and length in frames are given back).
  bool Open(const wchar_t* name, const STNStdReport& report, uint32_t& channels, uint32_t& sampleRate,
            int64_t& length);
  void Close();
  // Whole frames into buffer (its size is the capacity) at format's depth and channels.
  // False after an error that ends decoding (reported).
  bool DecodeBlock(STAudioBlock* block, XMemBuffer& buffer, const clWaveFormat& format);

  // An ADTS sync word at p: 0xFF, then a byte whose bits under 0xF6 are 0xF0.
  static bool IsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }
  // Reads the header at p (at least 7 bytes); false when p holds no sync word or the
  // frame would be shorter than its own header, which no encoder writes.
  static bool ReadADTSHeader(const uint8_t* p, uint32_t size, STADTSHeader& header);
  // Walks the ADTS frames at the start of data: the frames that fit whole, their bytes
  // (the first frame that does not fit included, as a scan of a buffer counts it) and
  // the first frame's core rate. Stops at the first byte that is not a frame header.
  static void ScanFrames(const uint8_t* data, uint32_t size, uint64_t& frames, uint64_t& bytes, uint32_t& rate);
  // ADIF's 23-bit bit rate field (0 when the header is too short).
  static uint32_t ADIFBitRate(const uint8_t* data, uint32_t size);

  int HeaderKind = 0;
  bool EndFlag = false;
  double Duration = 0;
  uint32_t BitRate = 0;
  int64_t Length = 0;
  uint32_t Channels = 0;
  // The WAVE speaker mask of the channels; 0 when the stream's layout has no WAVE name.
  uint32_t ChannelMask = 0;
  uint32_t SampleRate = 0;
  int64_t FramesDelivered = 0;
  bool SBR = false;
  bool PS = false;
  uint32_t ObjectType = 0;
  std::unique_ptr<clFDKAACDecoder> Decoder;
  XFileHTTP Source;

 private:
  bool CreateDecoder();
  void FillBuffer();
  bool Feed();
  bool DecodeFrame();
  void ScanADTS(uint32_t& kbps, double& seconds);
  // Where the audio of a local file ends: before an ID3v1 tag, an APEv2 tag or a
  // Lyrics3 block at its end.
  int64_t AudioEnd();
  int32_t ReadSource(uint8_t* to, uint32_t size);
  void LoadFirstBytes();

  STNStdReport Report;
  uint8_t Buffer[kBufferBytes] = {};
  uint32_t Valid = 0;
  uint32_t Offset = 0;
  // The first bytes read from the framing on, kept to be fed again after the scan.
  uint8_t First[kBufferBytes] = {};
  uint32_t FirstCount = 0;
  bool Local = false;
  int64_t End = -1;
  int64_t ReadPosition = 0;
  // A decoded frame that did not fit in the last block opens the next one.
  bool Pending = false;
};
