#pragma once

#include <cstdint>
#include <functional>

#include "decoders/DecoderOptionList.h"
#include "engine/ModuleRecords.h"
#include "engine/ModuleTypeLists.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

class BaseTag;
class XFile;
class XFileHTTP;

// What every compressed-audio decoder module shares: the report lines, the property
// protocol of Get and Set with its option tables, the steps of Open that do not depend
// on the codec (external packets refused, the source opened, the tag and property blobs
// handed out, the audio information filled, the decode buffer made), the property list,
// the reading of several tag formats into one collection, and the collection of errors
// met while decoding with errors ignored. A module's body derives from it and adds its
// codec; the pieces are called from the body's own Open, DecodeBlock and Close.
class clDecoderBase {
 public:
  using STListedType = ::STListedType;

  // The fixed answers of a module's Get, given once by the body.
  struct STDescription {
    ModuleTypeLists Types;
    const wchar_t* Description = nullptr;
    // Names separated by carriage returns.
    const wchar_t* PropertyElements = nullptr;
    // The properties shown by default: the same for every compressed format.
    const wchar_t* DefaultPropertyElements = L"Audio Quality\rEncoder\rEncoder Settings\rContains";
    DecoderOptionList Options;
    DecoderOptionList TagOptions;
    bool CanStreamHTTP = false;
  };

  // The most a decode buffer holds, whatever the format claims.
  static constexpr int64_t kMaxDecodeBuffer = 4 << 20;

  explicit clDecoderBase(const STNStdReport& report);
  virtual ~clDecoderBase();
  clDecoderBase(const clDecoderBase&) = delete;
  clDecoderBase& operator=(const clDecoderBase&) = delete;

  // --- Get and Set ---
  // The properties every module answers the same way from its description: 1 when key
  // names one of them and the answer was filled, else 0.
  int GetCommon(const wchar_t* key, STModuleValue* value, const STDescription& description);
  // The two file-type lists of a description ("Decodes", "StreamingDecodes"), the same
  // answers GetCommon gives, without an instance; 0 for any other key.
  static int ListTypes(const wchar_t* key, STModuleValue* value, const STDescription& description);
  // "Set Decode Range": stores the two frame bounds; true when key named it.
  bool SetDecodeRange(const wchar_t* key, const STModuleValue* value);
  static bool KeyIs(const wchar_t* key, const wchar_t* name);

  // --- Open ---
  // Flag 2 is refused with its error line; true when the request may go on.
  bool AcceptRequest(const STDecoderOpen* request);
  // Opens the file or stream with its debug lines; on failure the open-error line of the
  // X layer is reported with "Open".
  bool OpenSource(XFileHTTP& file, const wchar_t* name, bool logReadAccess = true);
  // The tag blob to the request when the tags hold an item (else the fields stay). The
  // items' data bytes go over into the blob: Tags keeps names and values only.
  void HandOverTags(STDecoderOpen* request);
  // The property blob to the request.
  void HandOverProperties(STDecoderOpen* request);
  // After the module's Close (the record's caller reads the blob it was handed only
  // until then): the tags and their blob are let go, so that a cover of many megabytes
  // is not held on to through the rest of a conversion. The next Open reads them anew.
  void ReleaseHandedOverTags();
  // Fills info from the output format; lengthFrames < 0 gives 0 ms. Logs the format.
  void FillAudioInfo(STkVAudioInfo& info, int64_t lengthFrames, int32_t bps, int64_t fileSize);
  // The decode buffer: 500 ms of output or at least minimum bytes (at most
  // kMaxDecodeBuffer), in whole frames.
  // False with "Error allocating memory." on failure.
  bool CreateDecodeBuffer(uint64_t minimum = 0x8000);

  // --- properties ---
  void BeginProperties();
  // Appends name = value; with log, also the debug line "\t<name>: <value>".
  void AddProperty(const wchar_t* name, const wchar_t* value, bool log = true);
  // Serialises the list into its blob.
  bool FinishProperties();
  // "Center", "Left, Right", ... by channel count; empty for counts without a name.
  static XStr ChannelMappingText(int channels);
  // "Album Art", "CD TOC", the module's own parts, "ReplayGain" and the bracketed tag
  // kind, as far as they apply, joined by ", ".
  XStr ContainsText(const wchar_t* moduleParts);

  // --- tags ---
  // Reads each format in order into the tag collection, the first reader having a field
  // winning; builds TagKind ("APE v2.0 & ID3v1"...). The readers work over an open file.
  void ReadIDTagsFrom(BaseTag* const* readers, int count);
  // The steps of Set("IDTags") before the write: 0 = refuse (nothing to write with),
  // 1 = nothing left to write (answer 1, file untouched), 2 = write tags.
  static int PrepareTagWrite(const STModuleValue* value, NTag& tags, uint32_t keepHidden = NTag::KeepAlbumArt);
  // Opens the file a tag write goes to for update, with the open lines of a tag write;
  // false after the open-error line.
  bool OpenForTagWrite(XFile& file, const wchar_t* path, const wchar_t* fn);
  // The last step of Set("IDTags") for a format whose tags are an APE tag at the end of
  // the file: opens path for update and writes tags there (with skipWhenEmpty, nothing
  // when tags holds none), with the open and write lines of a tag write. 1 when the tag
  // reached the file (a write that did not is a failure: the engine then tries again).
  int WriteAPETagToFile(const wchar_t* path, const NTag& tags, const wchar_t* fn, bool skipWhenEmpty);
  // The whole of Set("IDTags") for a format whose tags are an APE tag at the end of the
  // file, traced as "WriteIDTags": PrepareTagWrite keeping the hidden items keepHidden
  // names, then takeOut (when given), where a body moves the items it stores elsewhere in
  // the file out of the tags (false: the write failed, after its error line), then
  // WriteAPETagToFile.
  int WriteAPETags(const STModuleValue* value, uint32_t keepHidden = NTag::KeepAlbumArt, bool skipWhenEmpty = false,
                   const std::function<bool(NTag& tags, const wchar_t* fn)>& takeOut = {});
  // The start of DeleteATag for tags inside the file: whether path names an existing
  // file (a tag object would create a missing one, which has no tags to delete). An
  // empty path answers false silently; a path that names no file answers false after
  // the open-error line, as an error or, with quiet, as a debug line.
  bool TagFileExists(const wchar_t* path, bool quiet) const;
  // The rest of DeleteATag for a format whose tags are an APE tag at the end of the
  // file: the whole tag removed, or the items names lists (see ReadNameList). False
  // when a removal failed.
  static bool DeleteFromAPETag(const wchar_t* path, const wchar_t* names);
  // The name list of DeleteATag: texts each ended by a zero, ended by an empty text;
  // "[Empty]" stands for an empty name. True when the whole tag is to go.
  static bool ReadNameList(const wchar_t* names, XStrList& list);

  // --- errors ---
  // Adds text to the collected errors unless it is already there.
  void CollectError(const wchar_t* text);
  // Each collected text as an information line (after a head line when given), then
  // forgets them.
  void ReportCollectedErrors(const wchar_t* headLine, const wchar_t* indent);
  // At Close: the errors passed over while decoding, count of them, reported under the
  // line "<count> errors whilst decoding:"; nothing when there were none.
  void ReportDecodingErrors(int32_t count);

  // --- lines ---
  void Debug(const wchar_t* text, const wchar_t* entry) const;
  void Debug(const XStr& text, const wchar_t* entry) const { Debug(text.p, entry); }
  void Error(const wchar_t* text, const wchar_t* entry) const;
  void Information(const wchar_t* text, const wchar_t* entry) const;
  void TraceIn(const wchar_t* entry) const;
  void TraceOut(const wchar_t* entry) const;
  bool DebugOn() const;

  STNStdReport Report;
  bool IgnoreErrors = false;
  XStrList CollectedErrors;
  XStr AnswerText[3];
  clWaveFormat OutputFormat;
  XMemBuffer DecodeBuffer;
  NTag Tags;
  XMemBuffer TagsBlob;
  // The kinds of tag read, as "APE v2.0 & ID3v1"; empty when none.
  XStr TagKind;
  NTag Properties;
  XMemBuffer PropertiesBlob;
  int64_t LengthFrames = -1;
  int64_t RangeStart = 0;
  int64_t RangeEnd = -1;
  int64_t Position = 0;
};

// The body of a decoder module whose fixed answers come from one description,
// Body::Description(): Get and the type lists answer from it, and Set takes the keys
// every such module takes ("Set Decode Range", and "IDTags" through Body::WriteIDTags,
// by default the APE tag at the end of the file) before the body's own SetOption (by
// default none, answering 0). DeleteATag removes from that APE tag by default.
template <class Body>
class clDescribedDecoder : public clDecoderBase {
 public:
  explicit clDescribedDecoder(const STNStdReport& report) : clDecoderBase(report) {}

  int Get(const wchar_t* key, STModuleValue* value) { return GetCommon(key, value, Body::Description()); }
  static int ListTypes(const wchar_t* key, STModuleValue* value) {
    return clDecoderBase::ListTypes(key, value, Body::Description());
  }
  int Set(const wchar_t* key, STModuleValue* value) {
    if (key == nullptr)
      return 0;
    if (SetDecodeRange(key, value))
      return 1;
    Body& body = static_cast<Body&>(*this);
    if (KeyIs(key, L"IDTags"))
      return body.WriteIDTags(value);
    return body.SetOption(key, value);
  }
  int DeleteATag(const wchar_t* path, const wchar_t* names) {
    if (!TagFileExists(path, false))
      return 0;
    return DeleteFromAPETag(path, names) ? 1 : 0;
  }

 protected:
  int WriteIDTags(const STModuleValue* value) { return WriteAPETags(value); }
  int SetOption(const wchar_t* key, STModuleValue* value) { return 0; }
};
