#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ModuleRecords.h"
#include "engine/ModuleTypeLists.h"
#include "engine/STNStdReport.h"
#include "formats/riff/STTagOption.h"
#include "foundation/net/XFileHTTP.h"
#include "tags/id3v2/TagID3v2.h"

class clWaveReaderCore;
class XStrList;

// What the decoder modules of the uncompressed formats (WAV, AIFF, CAF, Wave64) share
// around their readers, which all build on the WAV reader core: Get's fixed answers from
// the module's tables, the decode range and tag write of Set, the steps of Open (external
// packets refused, the source opened with its debug lines, the reader set up, then what
// the flags ask), decoding and seeking by the reader, and the name list of DeleteATag. A
// module adds its source, its reader and its tag functions.
class clUncompressedDecoder {
 public:
  // Get's fixed answers: the type lists, keys with fixed texts, and the tag settings
  // ("ID Tag Options"; none when TagOptions is null).
  struct STDescription {
    const ModuleTypeLists& Types;
    const STKeyText* Texts;
    size_t TextCount;
    const STTagOption* TagOptions = nullptr;
    int TagOptionCount = 0;
  };

  clUncompressedDecoder(const STNStdReport& report, const STDescription& description);
  virtual ~clUncompressedDecoder();
  clUncompressedDecoder(const clUncompressedDecoder&) = delete;
  clUncompressedDecoder& operator=(const clUncompressedDecoder&) = delete;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  STNStdReport Report;
  int64_t DecodeRangeStart = 0;
  int64_t DecodeRangeEnd = -1;

 protected:
  static bool KeyIs(const wchar_t* key, const wchar_t* name);
  // Keys of Set beyond the decode range and the tag write; 0 by default.
  virtual int SetOption(const wchar_t* key, STModuleValue* value) { return 0; }
  // Opens the named (non-empty) source; false leaves the open-error line to Open.
  virtual bool OpenSource(const wchar_t* name) = 0;
  // Sets the reader up over the open source; false after an error line.
  virtual bool InitializeReader() = 0;
  // The reader of the open source.
  virtual clWaveReaderCore& SourceReader() = 0;
  // Closes the readers and the source.
  virtual void CloseSource() = 0;
  // The tag functions, by path and without Open (see the file readers).
  virtual bool WriteIDTags(const wchar_t* path, const void* blob, uint64_t size) = 0;
  virtual bool DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll) = 0;

 private:
  const STDescription& Description;
};

// The module of a format read from local files and from http streams alike: the file
// reader for a local source, the stream reader for a URL, the tag functions of the file
// reader, and its ID3v2 override modes set through Set (which answers "no" to them, as
// every module that writes ID3v2 does).
template <class FileReaderT, class StreamReaderT, class Core>
class clFileOrStreamDecoder : public XFileHTTP, public clUncompressedDecoder {
 public:
  clFileOrStreamDecoder(const STNStdReport& report, const STDescription& description)
      : clUncompressedDecoder(report, description) {}

  using clUncompressedDecoder::Close;
  using clUncompressedDecoder::Open;

  FileReaderT FileReader;
  StreamReaderT StreamReader;

 protected:
  int SetOption(const wchar_t* key, STModuleValue* value) override {
    TagID3v2::ParseOverrideOption(FileReader.Overrides, key, value->Choice);
    return 0;
  }
  bool OpenSource(const wchar_t* name) override { return XFileHTTP::Open(name, 0); }
  bool InitializeReader() override {
    if (IsURLSource)
      return StreamReader.Initialize(this, Report, DecodeRangeStart, DecodeRangeEnd);
    return FileReader.Initialize(Fd, Report, DecodeRangeStart, DecodeRangeEnd);
  }
  Core& SourceReader() override {
    if (IsURLSource)
      return StreamReader;
    return FileReader;
  }
  void CloseSource() override {
    FileReader.Close();
    StreamReader.Close();
    XFileHTTP::Close();
  }
  bool WriteIDTags(const wchar_t* path, const void* blob, uint64_t size) override {
    return FileReaderT::WriteIDTags(path, blob, size, Report, FileReader.Overrides);
  }
  bool DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll) override {
    return FileReaderT::DeleteTags(path, names, removeAll, Report, FileReader.Overrides);
  }
};

// The module of a format read from local files only: its one reader and the reader's
// tag functions.
template <class ReaderT>
class clFileOnlyDecoder : public clUncompressedDecoder {
 public:
  clFileOnlyDecoder(const STNStdReport& report, const STDescription& description)
      : clUncompressedDecoder(report, description) {}

  ReaderT Reader;

 protected:
  clWaveReaderCore& SourceReader() override { return Reader; }
  bool WriteIDTags(const wchar_t* path, const void* blob, uint64_t size) override {
    return ReaderT::WriteIDTags(path, blob, size, Report);
  }
  bool DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll) override {
    return ReaderT::DeleteTags(path, names, removeAll, Report);
  }
};
