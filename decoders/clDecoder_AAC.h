#pragma once

#include <cstdint>
#include <memory>

#include "decoders/clDecoderBase.h"
#include "engine/ModuleRecords.h"

class clAACFrameReader;

// The raw AAC stream decoder: ".aac" files and AAC network streams in ADTS or ADIF
// framing, with their APEv2, ID3v2 and ID3v1 tags. It has no module record of its own:
// the "M4A" module hands it every request for a raw stream.
class clDecoder_AAC : public clDecoderBase {
 public:
  explicit clDecoder_AAC(const STNStdReport& report);
  ~clDecoder_AAC() override;

  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  // Removes the named fields (or, without names, the whole APEv2, ID3v2 and ID3v1 tags)
  // of a raw AAC file; needs no open stream.
  static int DeleteATag(const wchar_t* path, const wchar_t* names);

  // Set("IDTags"): the items written into the kinds of tag the file has, or into the
  // kind the settings choose for a file without tags. 1 when every write succeeded.
  int WriteIDTags(const STModuleValue* value);

  std::unique_ptr<clAACFrameReader> Reader;
  // Set("Decode As") asked for the highest quality: float output.
  bool HighQuality = false;

 private:
  void ReadIDTags(const wchar_t* name);
  void FillProperties();
};
