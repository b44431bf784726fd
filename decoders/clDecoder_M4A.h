#pragma once

#include <cstdint>
#include <memory>

#include "decoders/clDecoderBase.h"
#include "engine/ModuleRecords.h"

class clDecoder_AAC;
class clM4AAACDecoder;
class clM4AALACDecoder;
class clM4AFile;
class clM4AHandler;

// The body of the built-in decoder module "M4A": MP4, M4A and M4B files and streams. It
// picks the audio track and decodes it through the AAC path or the Apple Lossless path,
// hands raw AAC files and streams (".aac", servers that say "audio/aac") to the raw AAC
// decoder, reads the iTunes-style items of the file's "udta" atom, writes and deletes
// them, and reports the file's properties and top-level atoms.
class clDecoder_M4A : public clDecoderBase {
 public:
  explicit clDecoder_M4A(const STNStdReport& report);
  ~clDecoder_M4A() override;

  int Get(const wchar_t* key, STModuleValue* value);
  static int ListTypes(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  // The name is a raw AAC file (extension ".aac", any case) or an http(s) stream whose
  // server states "audio/aac" or "audio/aacp".
  static bool IsRawStream(const wchar_t* name);
  // The file's tags, read by a second module object opened for tags only; false when
  // that open fails.
  static bool ReadFileTags(NTag& tags, const wchar_t* path);
  // Only the file's "iTunSMPB" item (the first one), when it has one.
  static bool ReadGaplessTag(NTag& tags, const wchar_t* path);
  // Stores tags as the file's whole item list; 1 on success, 0 when any step failed.
  static int WriteIDTags(const NTag& tags, const wchar_t* path, const STNStdReport& report, bool dropUnknown);
  // Set("IDTags"): the blob's items merged over the file's own, then written.
  int WriteTagBlob(const STModuleValue* value);

  // "'ftyp' 32 bytes,  'moov' 4.1 KB  [\"mvhd\" 108 bytes, ...],  'mdat' ..."; empty
  // before a local file has been scanned.
  XStr AtomsText() const;

  bool RawStream = false;
  bool IsALAC = false;
  // Set("Decode As") asked for the highest quality: AAC comes as the decoder's float
  // samples (Apple Lossless keeps its own depth).
  bool HighQuality = false;
  std::unique_ptr<clM4AFile> File;
  std::unique_ptr<clM4AHandler> TopAtoms;
  std::unique_ptr<clM4AHandler> MoovAtoms;
  std::unique_ptr<clM4AAACDecoder> AAC;
  std::unique_ptr<clM4AALACDecoder> ALAC;
  // Takes every request while RawStream is set; made at the first raw open.
  std::unique_ptr<clDecoder_AAC> Raw;

 private:
  void InternalClose();
  void ReadUdtaTags();
  void ReadIDTags();
  void FillProperties();
  bool ChoosePath();
  clDecoder_AAC& RawDecoder();
};

extern const STDecoderModule kDecoderModule_M4A;
