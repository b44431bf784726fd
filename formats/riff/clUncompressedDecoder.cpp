/*
 * Puts one set of calls in front of the source, reader and tag functions that a derived module
 * supplies. Set stores the decode range, which InitializeReader picks up inside Open, so the range
 * has to be set before Open. After that, DecodeBlock and SetPosition go straight to SourceReader
 * until Close lets the source go. Tag writes and deletions take their own path and need no Open.
 */
#include "formats/riff/clUncompressedDecoder.h"

#include "engine/ModuleBodies.h"
#include "engine/NStdReport.h"
#include "formats/riff/clWaveReaderCore.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"

// Description is held by reference, so the caller's tables must outlive the module.
clUncompressedDecoder::clUncompressedDecoder(const STNStdReport& report, const STDescription& description)
    : Report(report), Description(description) {}

clUncompressedDecoder::~clUncompressedDecoder() = default;

bool clUncompressedDecoder::KeyIs(const wchar_t* key, const wchar_t* name) {
  return XStr::CompareStatic(key, name) == 0;
}

int clUncompressedDecoder::Get(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  // A type list key ends here even when Answer returns 0; the text and tag option tables are not
  // tried for it.
  if (ModuleBodies::IsTypeListKey(key))
    return Description.Types.Answer(key, value);
  if (AnswerKeyText(Description.Texts, Description.TextCount, key, value))
    return 1;
  if (Description.TagOptions != nullptr && KeyIs(key, L"ID Tag Options"))
    return STTagOption::Answer(Description.TagOptions, Description.TagOptionCount, value);
  return 0;
}

int clUncompressedDecoder::Set(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  if (KeyIs(key, L"Set Decode Range")) {
    DecodeRangeStart = value->InValue;
    DecodeRangeEnd = value->OutValue;
    return 1;
  }
  if (KeyIs(key, L"IDTags")) {
    // Choice carries the blob's size in bytes. A negative one is refused before the cast, which
    // would turn -1 into 18446744073709551615.
    if (value->Choice < 0)
      return 0;
    return WriteIDTags(value->Text1, value->Data, static_cast<uint64_t>(value->Choice)) ? 1 : 0;
  }
  return SetOption(key, value);
}

int clUncompressedDecoder::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  if (request == nullptr)
    return 0;
  if ((request->Flags & STDecoderOpen::ExternalPackets) != 0) {
    NStdReport::Error(L"Error cannot decode external-packet data.", Report, fn);
    return 0;
  }
  const wchar_t* name = request->FileName;
  NStdReport::Debug((XStr(L"Opening file '") + (name ? name : L"") + L"' for read access: ").p, Report, fn, true);
  if (name == nullptr || *name == 0 || !OpenSource(name)) {
    NStdReport::Error(XPath::OpenErrorText(name).p, Report, fn);
    return 0;
  }
  NStdReport::Debug(L"Opened", Report, fn, true);
  NStdReport::Debug(L"Reading Audio Information", Report, fn, true);
  if (!InitializeReader())
    return 0;
  NStdReport::Debug(L"Read Audio Information", Report, fn, true);
  return SourceReader().RunOpenSteps(*request, fn) ? 1 : 0;
}

int clUncompressedDecoder::Close(STEncoderBegin*) {
  CloseSource();
  return 1;
}

int clUncompressedDecoder::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr)
    return 0;
  return SourceReader().DecodeBlock(*block);
}

int clUncompressedDecoder::SetPosition(int64_t frame) {
  return SourceReader().SetPosition(frame);
}

int clUncompressedDecoder::DeleteATag(const wchar_t* path, const wchar_t* names) {
  // The names come as texts each ended by a zero, the list ended by an empty text; no
  // names at all removes the whole tag.
  XStrList list;
  if (names != nullptr) {
    for (const wchar_t* next = names; *next != 0;) {
      const XStr name(next);
      list.Add(name);
      // Steps over the text and its zero: for "Artist", "Year" and the empty end text, next moves
      // 7 characters, then 5, and stops.
      next += name.Length() + 1;
    }
  }
  // A names pointer to an empty text also leaves the list empty, so it removes the whole tag just
  // as null does.
  return DeleteTags(path, list, list.Count() == 0) ? 1 : 0;
}
