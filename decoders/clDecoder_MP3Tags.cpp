// The tag side of the MP3 module: APEv2, ID3v2 and ID3v1 read into one collection,
// written back in the kinds the file has (or the kinds the settings choose for a file
// without any), and removed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "decoders/clDecoder_MP3.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"
#include "tags/TagAPEv2.h"
#include "tags/TagValueText.h"
#include "tags/TagID3v1.h"
#include "tags/id3v2/TagID3v2.h"

namespace {

// The ID3v2 padding written when the settings name none.
constexpr uint32_t kDefaultPadding = 1024;

// The text survives a round trip through Windows-1252.
bool FitsWindows1252(const XStr& value) {
  XStr copy = value;
  const char* narrow = copy.GetAnsi();
  if (narrow == nullptr)
    return value.IsEmpty();
  return XStr::FromAnsi(narrow) == value;
}

// " (<reason>)" for an errno value, empty for 0.
XStr ErrnoText(int error) {
  if (error == 0)
    return XStr();
  return XStr(L" (") + XStr(std::strerror(error), true) + L")";
}

bool IsID3v1Genre(const XStr& value) {
  for (int i = 0; i < TagID3v1::kGenreCount; ++i) {
    const wchar_t* genre = TagID3v1::GenreName(i);
    if (genre != nullptr && value.Comparei(genre) == 0)
      return true;
  }
  return false;
}

}  // namespace

void clDecoder_MP3::ReadIDTags() {
  if (PacketMode || Source.IsURLSource || !Source.IsOpen())
    return;
  // over: the source's image when Open took one, else its descriptor.
  const auto readOver = [this](const auto& over) {
    TagAPEv2 ape(over);
    TagID3v2 id3v2(over, 0);
    ApplyID3v2Options(id3v2, false);
    TagID3v1 id3v1(over);
    BaseTag* const readers[] = {&ape, &id3v2, &id3v1};
    ReadIDTagsFrom(readers, 3);
  };
  if (SourceImage.IsTaken())
    readOver(SourceImage);
  else
    readOver(Source.Fd);
}

void clDecoder_MP3::ReadIDTagsFromMpeg123DecoderMemory() {
  const wchar_t* const fn = L"ReadIDTagsFromMpeg123DecoderMemory";
  TraceIn(fn);
  const XMemBuffer& captured = Decoder.CapturedID3v2;
  XTempFile temporary("mp3tag", ".id3");
  if (temporary.Path.IsEmpty()) {
    TraceOut(fn);
    return;
  }
  // The tag reader wants a file; the zeros behind the tag stand in for the audio.
  XFile file;
  bool written = file.OpenUpdate(temporary.Path.p);
  if (written) {
    static const uint8_t kZeros[1000] = {};
    written = file.Write(captured.data, static_cast<uint32_t>(captured.used)) && file.Write(kZeros, sizeof kZeros) &&
              file.Seek(0, XFile::kFromStart);
  }
  if (written) {
    TagID3v2 reader(file.Fd, 0);
    ApplyID3v2Options(reader, false);
    NTag fresh;
    if (!reader.ReadTags(fresh, true))
      Information(L"Error reading ID3v2 tag.", fn);
    if (reader.MendedValues() > 0)
      Information(TagValueText::MendedWarning(reader.MendedValues()).p, fn);
    const XStr version = fresh.ExtractTag(L"TagVersion");
    if (!TagKind.IsEmpty() && !version.IsEmpty())
      TagKind += L" & ";
    TagKind += version;
    Debug(XStr(L" contained ") + XStr2Number::Int64_Str(fresh.Count()) + L" tags:", fn);
    Tags.MergeFrom(fresh, false);
  }
  file.Close();
  TraceOut(fn);
}

bool clDecoder_MP3::TagsExceedID3v1(const NTag& tags, bool v10) {
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    if (item == nullptr)
      continue;
    const XStr& name = item->Name;
    const XStr& value = item->Value;
    if (!FitsWindows1252(value))
      return true;
    if (name.Comparei(L"ARTIST") == 0 || name.Comparei(L"TITLE") == 0 || name.Comparei(L"ALBUM") == 0) {
      if (value.Length() > 30)
        return true;
    } else if (name.Comparei(L"COMMENT") == 0) {
      if (value.Length() > (v10 ? 30 : 28))
        return true;
    } else if (name.Comparei(L"GENRE") == 0) {
      if (!value.IsEmpty() && !IsID3v1Genre(value))
        return true;
    } else if (name.Comparei(L"YEAR") != 0 && name.Comparei(L"TRACK") != 0) {
      return true;
    }
  }
  return false;
}

int clDecoder_MP3::WriteIDTags(const STModuleValue* value) {
  const wchar_t* const fn = L"WriteIDTags";
  if (PacketMode)
    return 0;
  TraceIn(fn);
  NTag tags;
  const int prepared =
      PrepareTagWrite(value, tags, NTag::KeepAlbumArt | NTag::KeepCDTOC | NTag::KeepCRC);
  if (prepared != 2) {
    TraceOut(fn);
    return prepared;
  }
  const wchar_t* path = value->Text1;
  XFile file;
  if (!OpenForTagWrite(file, path, fn))
    return 0;

  // The kinds are written one after the other, each in its own way (in place, at the
  // end, or through a new file): on the file itself a failure or a kill between two of
  // them would leave some kinds new and others old. They are written on a copy, which
  // replaces the file in one rename only when every kind was written.
  XFileRewrite copy;
  copy.CommitOnFinish = false;
  if (!copy.BeginCopy(file.Fd)) {
    Error((XStr(L"Error the file could not be copied for its new tags, it was left as it was") + ErrnoText(errno)).p,
          fn);
    TraceOut(fn);
    return 0;
  }
  TagAPEv2 ape(copy.Fd);
  TagID3v2 id3v2(copy.Fd, 0);
  TagID3v1 id3v1(copy.Fd);
  const bool v10 = DecoderOptionList::ReadTagOption(L"Mp3ID3v1WriteV10") != 0;
  if (v10)
    id3v1.SetOption(L"ID3v1Write10");
  ApplyID3v2Options(id3v2, true);

  const bool hasApe = ape.HasTag();
  const bool hasV2 = id3v2.HasTag();
  const bool hasV1 = id3v1.HasTag();
  if (ape.HadReadError() || id3v2.HadReadError() || id3v1.HadReadError()) {
    copy.Discard();
    Error((XStr(L"Error reading the file's tags, it was left as it was") + ErrnoText(errno)).p, fn);
    TraceOut(fn);
    return 0;
  }
  const int64_t preferred = DecoderOptionList::ReadTagOption(L"Mp3TagDefault");
  bool writeApe = false;
  bool writeV2 = false;
  bool writeV1 = false;
  if (!hasApe && !hasV2 && !hasV1) {
    writeApe = preferred == 0 || preferred == 1;
    writeV1 = preferred == 0 || preferred == 2 || preferred == 4;
    writeV2 = preferred == 3 || preferred == 4;
  } else if (hasV1 && !hasApe && !hasV2) {
    writeV1 = true;
    if ((preferred == 0 || preferred == 1 || preferred == 3 || preferred == 4) && TagsExceedID3v1(tags, v10)) {
      writeApe = preferred == 0 || preferred == 1;
      writeV2 = preferred == 3 || preferred == 4;
    }
  } else {
    writeApe = hasApe;
    writeV2 = hasV2;
    writeV1 = hasV1;
  }

  bool missing = false;
  const int64_t padding = XRegistry::GetDWORD(L"Mp3TagPadding", L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging", &missing);
  id3v2.MaxPadding = missing || padding < 0 ? kDefaultPadding : static_cast<uint32_t>(std::min<int64_t>(padding, 1 << 20));

  if (!writeApe && !writeV2 && !writeV1) {
    copy.Discard();
    file.Close();
    TraceOut(fn);
    return 1;
  }
  // The first kind that fails ends the write, and the file keeps all its old tags.
  bool ok = true;
  if (writeApe && !ape.WriteTags(tags, true)) {
    Error(L"Error writing the APE tag.", fn);
    ok = false;
  }
  if (ok && writeV2 && !id3v2.WriteTags(tags, false)) {
    Error(L"Error writing the ID3v2 tag.", fn);
    ok = false;
  }
  if (ok && writeV1 && !id3v1.WriteTags(tags, true)) {
    Error(L"Error writing the ID3v1 tag.", fn);
    ok = false;
  }
  if (!ok) {
    copy.Discard();
  } else if (!copy.Commit()) {
    Error((XStr(L"Error writing to file, disk full? The file was left as it was") + ErrnoText(errno)).p, fn);
    ok = false;
  }
  file.Close();
  TraceOut(fn);
  return ok ? 1 : 0;
}

int clDecoder_MP3::DeleteATag(const wchar_t* path, const wchar_t* names) {
  const wchar_t* const fn = L"DeleteATag";
  if (PacketMode || path == nullptr || *path == 0)
    return 0;
  // The tag objects would create a missing file: there is nothing to delete in one.
  bool isFolder = false;
  if (!XPath::Exists(XStr(path), &isFolder) || isFolder) {
    Error(XPath::OpenErrorText(path).p, fn);
    return 0;
  }
  XStrList list;
  const bool whole = ReadNameList(names, list);
  // One descriptor under all three: a kind whose removal rewrites the file through a
  // new one moves the descriptor along, so the kinds after it work on the new file.
  XFile file;
  if (!file.OpenUpdateMedia(path)) {
    Error(XPath::OpenErrorText(path).p, fn);
    return 0;
  }
  TagAPEv2 ape(file.Fd);
  TagID3v2 id3v2(file.Fd, 0);
  TagID3v1 id3v1(file.Fd);
  BaseTag* const kinds[] = {&ape, &id3v2, &id3v1};
  for (BaseTag* kind : kinds) {
    if (whole) {
      if (kind->HasTag())
        kind->RemoveTag();
    } else {
      for (int64_t i = 0; i < list.Count(); ++i)
        kind->DeleteATag(list.GetText(i));
    }
  }
  return 1;
}
