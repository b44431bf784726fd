#pragma once

#include <cstdint>

#include "engine/STNStdReport.h"
#include "formats/riff/clRIFFChunkList.h"
#include "formats/riff/clChunkFile.h"
#include "foundation/text/XStr.h"

class clAudioBuffer;
class clRIFFTemplateList;
class clWaveFormat;
struct tWAVEFORMATEX;

// The chunk structure of AIFF and AIFF-C files: the 12-byte "FORM" header, "COMM" (the
// format), "SSND" (the samples) and any other chunk, the "ID3 " chunk of an ID3v2 tag in
// particular. Every integer of the format is big-endian; sizes are 32 bits, there is no
// 64-bit variant and no padding chunk. The handler keeps a table of the file's chunks,
// recomputes their layout from the sizes, writes headers and payloads, and adds, resizes
// and removes a chunk of an existing file in place.
//
// The descriptor is never owned: closing the handler leaves it to the caller. Every
// message goes to the copy of the caller's report handles.
class clAIFFHandler : public clChunkFile {
 public:
  // Format tags of the compression types; 0x3000 marks little-endian PCM ("sowt") until
  // the reader turns it into PCM with its own byte order.
  static constexpr uint16_t kFormatTagLittleEndianPCM = 0x3000;
  static constexpr uint16_t kFormatTagUnknown = 0xFFFF;
  // COMM payload sizes: plain AIFF, and AIFF-C with "fl32" and its 21-character name.
  static constexpr uint32_t kCOMMSize = 18;
  static constexpr uint32_t kCOMMFloatSize = 44;

  uint32_t FormID;
  // As scanned, replaced by the computed value whenever the layout is recomputed.
  uint64_t FormSize;
  uint32_t FormType;
  clRIFFChunkList Chunks;
  // The last scan wrote an error line: a chunk reached past the end of the file, a
  // header could not be read, or the layout differs from what the sizes imply. Such a
  // file is neither decoded nor edited.
  bool ScanFoundErrors = false;

  clAIFFHandler();
  ~clAIFFHandler();
  clAIFFHandler(const clAIFFHandler&) = delete;
  clAIFFHandler& operator=(const clAIFFHandler&) = delete;

  // "FORM"/"AIFF", layout recomputed.
  void Reset();
  // Back to the constructed state with FORM size 0, the descriptor detached (not closed)
  // and the report handles cleared.
  void ResetAndClose();
  // Adopts an existing file's descriptor (not owned) and scans it.
  bool Initialize(int fd, const STNStdReport& report);
  // Builds the chunk table from the file. An empty file gives an empty table; a damaged
  // chunk walk is reported and ends or clamps the walk but still succeeds.
  bool ScanFile();
  // Lays out a new file (COMM before SSND) and writes everything up to the SSND header;
  // the file position is then behind that header.
  bool InitializeNewAIFF(int fd, const tWAVEFORMATEX* format, const STNStdReport& report,
                         const clRIFFTemplateList& templates);

  bool AddChunk(const wchar_t* identifier, uint32_t size, const void* payload, int64_t index = -1);
  STRIFFChunk* FindChunk(const wchar_t* text, bool ignoreCase);
  int64_t FindSSNDIndex();
  STRIFFChunk* MarkChunkAndFollowing(const wchar_t* text, bool ignoreCase);
  // First chunk at 12, each next one behind the previous header, payload and pad byte.
  void CalcAllChunks();
  bool WriteCOMM(STRIFFChunk* entry, const tWAVEFORMATEX* format, uint64_t soundBytes);
  bool RewriteCOMM(const tWAVEFORMATEX* format, uint64_t soundBytes);
  // Writes the dirty headers; unless stopped at SSND, then the FORM header, and cuts or
  // pads the file to FORM size + 8.
  bool WriteChunkHeaders(bool onlyUpToSSND);
  bool WriteChunkData(STRIFFChunk* entry, const void* bytes, uint64_t length);
  // The SSND offset and block-size fields at the end of the file: 8, or 0 on failure.
  uint32_t WriteSTSoundData();

  // --- editing an existing file ---
  // Appends a zero-filled chunk at the current file position (the end of the last chunk
  // right after a scan). The FORM header is left to the caller.
  bool AddNewChunkToFile(const wchar_t* identifier, uint32_t size);
  // Records the new size of a chunk whose bytes the caller has already moved, and
  // rewrites the headers. Size 0 removes the chunk.
  bool ResizeExistingChunkOnFile(int64_t index, uint32_t newSize);
  // Cuts the chunk (header, payload, pad byte) out of the file.
  bool RemoveChunkFromFile(int64_t index);

  // --- codes and numbers ---
  static bool FourCCEquals(uint32_t code, const wchar_t* text, bool ignoreCase);
  static XStr FourCCToText(uint32_t code);
  // 80-bit IEEE 754 extended, as COMM stores the sample rate. The mantissa is
  // truncated, never rounded.
  static void ToExtended80(double value, uint8_t out[10]);
  // The value truncated toward zero. Infinity, not-a-number and values beyond the
  // 64-bit range give -1, which no caller takes for a sample rate.
  static int64_t FromExtended80(const uint8_t bytes[10]);
  static uint16_t CompressionToFormatTag(uint32_t compressionType);
  static int16_t GetBE16(const uint8_t* p);
  static uint32_t GetBE32(const uint8_t* p);
  static void PutBE16(uint8_t* p, uint16_t value);
  static void PutBE32(uint8_t* p, uint32_t value);

 private:
  bool AddChunkCode(uint32_t code, uint32_t size, const void* payload, int64_t index);
  bool WriteBytes(const void* bytes, uint64_t count);
  bool WriteZeros(uint64_t count);
};

// Sample byte order: AIFF samples are big-endian, the program's blocks little-endian.
// A sample takes (width + 7) / 8 bytes, so that depths such as 12 or 20 bits, stored
// left-justified in whole bytes, turn round with their container; one-byte samples stay
// as they are.
// Reverses every sample of bytes where it stands.
void AIFFSwapSamplesInPlace(uint8_t* bytes, uint64_t length, uint32_t width);
// Reverses every sample read from readOffset on and stores it from the block's start.
void AIFFSwapSamples(clAudioBuffer& block, uint32_t readOffset, uint32_t width);
// AIFFSwapSamples from the start with the width of the block's own format.
void AIFFSwapBlockToBigEndian(clAudioBuffer& block);
// 8-bit AIFF samples are signed, the program's 8-bit PCM (as WAV's) is offset by 128:
// flipping the top bit turns one into the other, in either direction.
void AIFFFlipSign8(uint8_t* bytes, uint64_t length);
