// The tag rewrite of the transcoding pool: after a worker has copied or converted a file,
// the tags the stored file should carry and the album art that travels beside it.

#include <algorithm>
#include <cstdint>

#include "engine/ModuleRecords.h"
#include "engine/STNStdReport.h"
#include "engine/clkVDSP.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"
#include "sync/albumart/AlbumArtFile.h"
#include "sync/albumart/AlbumArtPicture.h"
#include "sync/clsEncodePool.h"
#include "tags/NTag.h"

namespace {

constexpr const wchar_t* kTagEffectName = L"ID Tag Processing";
constexpr const wchar_t* kImportedArtName = L"_albumart_1_Front Album Cover";
// Pictures of one collection are numbered from 1 without gaps; the bound only stops a
// walk that could not end.
constexpr int kMostPictures = 100000;
// An effect chain longer than this is no chain a user built.
constexpr int kMostEffects = 10000;

enum ArtMode : int64_t {
  kImportWhenNone = 0,
  kRemoveEmbedded = 2,
  kExport = 3,
  kExportAndRemove = 4,
};

bool SettingOn(NTag& settings, const wchar_t* name) {
  return XStr2Number::Str_Int64(settings.GetTag(name)) != 0;
}

bool HasAlbumArt(NTag& tags) {
  XStr typeName;
  XStr description;
  return tags.GetAlbumArt(1, typeName, description) != nullptr;
}

void RemoveAlbumArt(NTag& tags) {
  tags.DeleteHiddenTags(0xFFFFu & ~NTag::KeepAlbumArt);
}

// Runs one "ID Tag Processing" effect over the tags the way a conversion's begin would,
// with no files: the effect then rewrites tags only. True when it handed tags back.
bool RunTagEffect(NTag& tags, const XStr& name, const XStr& arguments) {
  clkVDSP effect;
  if (!effect.LoadRecord(name.p) || !effect.CreateInstance(STNStdReport::Silent()))
    return false;
  XMemBuffer blob;
  if (!tags.ToRawData(blob) || blob.size > UINT32_MAX)
    return false;
  STkVAudioInfo info{};
  STEncoderBegin begin{};
  begin.InFile = L"";
  begin.OutFile = L"";
  begin.EncoderSettings = L"";
  begin.AudioInfo = &info;
  begin.Tags = blob.data;
  begin.TagsSize = static_cast<uint32_t>(blob.size);
  if (effect.BeginConversion(&begin, arguments.p) == 0 || !begin.Tags || begin.TagsSize == 0)
    return false;
  // The handed-back blob belongs to the effect and dies with it: read it first.
  NTag result;
  result.FromRawData(begin.Tags, begin.TagsSize);
  tags.CopyFrom(result);
  return true;
}

// Every "ID Tag Processing" effect of the sync's chain, in chain order.
bool RunTagEffects(NTag& tags, const XStr& dspSettings) {
  if (dspSettings.IsEmpty())
    return false;
  const XListElementValue chain(dspSettings.p, 1);
  bool changed = false;
  XStr value;
  for (int number = 1; number <= kMostEffects; ++number) {
    if (!chain.GetValue(XStr::PrintFStatic(L"dspeffect%d", number).p, value, true))
      break;
    value.Replace(L"{qt}", L"\"");
    const int equals = value.FindChar(L'=');
    const XStr name = equals == 0 ? value : value.Left(equals - 1);
    const XStr arguments = equals == 0 ? XStr() : value.Mid(equals + 1);
    if (name.Comparei(kTagEffectName) != 0)
      continue;
    if (RunTagEffect(tags, name, arguments))
      changed = true;
  }
  return changed;
}

// The export modes: the first embedded picture, else an art file beside the source,
// travels as an image file of its own; a PNG picture goes as JPEG. One that does not
// decode is left out, and artNote says so.
void CollectArtBytes(NTag& tags, const XStr& sourcePath, XMemBuffer& artBytes, XStr* artNote) {
  XStr typeName;
  XStr description;
  const STInternalTag* first = tags.GetAlbumArt(1, typeName, description);
  if (first && first->Data.size > 0)
    artBytes.Set(first->Data.data, first->Data.size);
  if (artBytes.size == 0)
    clsEncodePool::ImportAlbumArtFile(artBytes, tags.GetTag(L"artist").p, sourcePath.p);
  if (artBytes.size == 0 || AlbumArtPicture::ReadyForFile(artBytes))
    return;
  artBytes.Free();
  if (artNote)
    *artNote = XStr::PrintFStatic(L"    Album art of %s left out: its picture cannot be decoded", sourcePath);
}

bool ShrinkEmbeddedArt(NTag& tags, uint32_t maxSide) {
  bool resampled = false;
  XStr typeName;
  XStr description;
  for (int index = 1; index <= kMostPictures; ++index) {
    STInternalTag* picture = tags.GetAlbumArt(index, typeName, description);
    if (!picture)
      break;
    if (AlbumArtPicture::ShrinkToFit(picture->Data, maxSide) != AlbumArtPicture::ShrinkResult::Unchanged)
      resampled = true;
  }
  return resampled;
}

}  // namespace

bool clsEncodePool::ImportAlbumArtFile(XMemBuffer& artBytes, const wchar_t* artist, const wchar_t* sourcePath) {
  return AlbumArtFile::Import(XStr(sourcePath ? sourcePath : L""), XStr(artist ? artist : L""), artBytes);
}

bool clsEncodePool::RewriteTags(NTag& tags, NTag& settings, const wchar_t* sourcePath, uint32_t folderFlags,
                                const wchar_t* folderName, XMemBuffer& artBytes, XStr* artNote) {
  const XStr source(sourcePath ? sourcePath : L"");
  bool changed = SettingOn(settings, L"RewriteTags");

  if (RunTagEffects(tags, settings.GetTag(L"DSPSettings")))
    changed = true;

  switch (XStr2Number::Str_Int64(settings.GetTag(L"ArtMode"))) {
    case kImportWhenNone:
      if (!HasAlbumArt(tags)) {
        XMemBuffer imported;
        if (ImportAlbumArtFile(imported, tags.GetTag(L"artist").p, source.p) &&
            tags.AddTagBuffer(kImportedArtName, imported))
          changed = true;
      }
      break;
    case kRemoveEmbedded:
      if (HasAlbumArt(tags)) {
        RemoveAlbumArt(tags);
        changed = true;
      }
      break;
    case kExport:
      CollectArtBytes(tags, source, artBytes, artNote);
      break;
    case kExportAndRemove:
      // Taken before the removal: the exported file is the embedded picture.
      CollectArtBytes(tags, source, artBytes, artNote);
      if (HasAlbumArt(tags)) {
        RemoveAlbumArt(tags);
        changed = true;
      }
      break;
    default:
      break;
  }

  if (SettingOn(settings, L"PopulateArtistFromAlbumArtist")) {
    const XStr albumArtist = tags.GetTag(L"Album Artist");
    if (!albumArtist.IsEmpty()) {
      tags.DeleteTag(L"artist");
      tags.AddTag(L"Artist", albumArtist.p);
      changed = true;
    }
  }

  if (SettingOn(settings, L"RemoveMultiArtists")) {
    for (const wchar_t* name : {L"artist", L"Album Artist", L"composer", L"genre", L"style"}) {
      if (STInternalTag* item = tags.FindTag(name)) {
        const int cr = item->Value.FindChar(L'\r');
        if (cr != 0)
          item->Value = item->Value.Left(cr - 1);
      }
    }
    changed = true;
  }

  // A negative size would squeeze every picture to one pixel: it counts as no limit.
  const int64_t maxSide = XStr2Number::Str_Int64(settings.GetTag(L"ArtSize"));
  if (maxSide > 0 && ShrinkEmbeddedArt(tags, static_cast<uint32_t>(std::min<int64_t>(maxSide, 0xFFFFFFFF))))
    changed = true;

  const XStr folder(folderName ? folderName : L"");
  if (folderFlags & 1u) {
    tags.SetTag(L"Genre", folder.p);
    changed = true;
  } else if (folderFlags & 2u) {
    tags.SetTag(L"Album", folder.p);
    changed = true;
  }
  return changed;
}
