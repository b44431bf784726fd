// The tag side of the FLAC module: Vorbis comments and PICTURE blocks written back and
// deleted through libFLAC's metadata chain, which reads and writes through the
// callbacks below over the module's own file layer.

#include <FLAC/metadata.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "decoders/FLACMetadataWrite.h"
#include "decoders/clDecoder_FLAC.h"
#include "engine/ModuleRegistry.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"
#include "tags/VorbisPicture.h"
#include "tags/CommentNamesItem.h"
#include "tags/cdtoc/CDTOC.h"
#include "tags/vorbis/OGGVC.h"
#include "decoders/FLACFunctions.h"

namespace {

struct ChainDeleter {
  void operator()(FLAC__Metadata_Chain* chain) const { FLAC__metadata_chain_delete(chain); }
};
struct IteratorDeleter {
  void operator()(FLAC__Metadata_Iterator* it) const { FLAC__metadata_iterator_delete(it); }
};
struct BlockDeleter {
  void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};
using ChainPtr = std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter>;
using IteratorPtr = std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter>;
// A block of ours until a chain takes it: insert and set hand it over only on success.
using BlockPtr = std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>;

XFile* FileOf(FLAC__IOHandle handle) {
  return static_cast<XFile*>(handle);
}

size_t FlacChainRead(void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
  if (size == 0 || count == 0)
    return 0;
  if (count > std::numeric_limits<uint32_t>::max() / size)
    count = std::numeric_limits<uint32_t>::max() / size;
  const int32_t got = FileOf(handle)->Read(buffer, static_cast<uint32_t>(size * count));
  return got <= 0 ? 0 : static_cast<size_t>(got) / size;
}

size_t FlacChainWrite(const void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
  if (size == 0 || count == 0)
    return 0;
  if (count > std::numeric_limits<uint32_t>::max() / size)
    return 0;
  int32_t written = 0;
  const uint32_t bytes = static_cast<uint32_t>(size * count);
  if (!FileOf(handle)->Write(buffer, bytes, XFile::kFromCurrent, &written) || static_cast<uint32_t>(written) != bytes)
    return 0;
  return count;
}

int FlacChainSeek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
  XFile* file = FileOf(handle);
  int origin = XFile::kFromStart;
  if (whence == SEEK_CUR)
    origin = XFile::kFromCurrent;
  else if (whence == SEEK_END)
    origin = XFile::kFromEnd;
  return file->Seek(offset, origin) ? 0 : -1;
}

FLAC__int64 FlacChainTell(FLAC__IOHandle handle) {
  return FileOf(handle)->Tell();
}

int FlacChainEof(FLAC__IOHandle handle) {
  XFile* file = FileOf(handle);
  return file->Tell() >= file->GetSize() ? 1 : 0;
}

int FlacChainClose(FLAC__IOHandle) {
  return 0;
}

const FLAC__IOCallbacks kChainCallbacks = {FlacChainRead, FlacChainWrite, FlacChainSeek,
                                           FlacChainTell, FlacChainEof,   FlacChainClose};

// What libFLAC would write into the file when the new metadata fits the old room: it
// seeks to the first metadata block and writes block after block. Caught in memory, the
// blocks go into the file in an order that a crash or a kill at any moment leaves the old
// metadata or the new (FLACMetadataWrite), or through a copy.
struct CapturedRegion {
  int64_t Start = -1;     // the first write's offset
  int64_t Position = 0;
  std::string Bytes;
  bool Contiguous = true;  // every write continued where the last one ended
};

CapturedRegion* CaptureOf(FLAC__IOHandle handle) {
  return static_cast<CapturedRegion*>(handle);
}

size_t CaptureWrite(const void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
  CapturedRegion* region = CaptureOf(handle);
  if (size == 0 || count == 0)
    return 0;
  if (count > std::numeric_limits<uint32_t>::max() / size)
    return 0;
  if (region->Start < 0)
    region->Start = region->Position;
  if (region->Position != region->Start + static_cast<int64_t>(region->Bytes.size())) {
    region->Contiguous = false;
    return 0;
  }
  region->Bytes.append(static_cast<const char*>(buffer), size * count);
  region->Position += static_cast<int64_t>(size * count);
  return count;
}

int CaptureSeek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
  CapturedRegion* region = CaptureOf(handle);
  if (whence == SEEK_SET)
    region->Position = offset;
  else if (whence == SEEK_CUR)
    region->Position += offset;
  else
    return -1;
  return region->Position >= 0 ? 0 : -1;
}

FLAC__int64 CaptureTell(FLAC__IOHandle handle) {
  return CaptureOf(handle)->Position;
}

const FLAC__IOCallbacks kCaptureCallbacks = {nullptr, CaptureWrite, CaptureSeek, CaptureTell, nullptr, nullptr};

bool IsAlbumArt(const STInternalTag* item) {
  return item != nullptr && XStr::CompareStatic(item->Name.p, L"_albumart_", -1, true) == 0;
}

bool Is(const XStr& a, const wchar_t* b) {
  return XStr::CompareStatic(a.p, b, 0, true) == 0;
}

// Backwards to a PADDING block, else forwards to one, else the last block.
void MoveToPadding(FLAC__Metadata_Iterator* it) {
  do {
    if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_PADDING)
      return;
  } while (FLAC__metadata_iterator_prev(it));
  do {
    if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_PADDING)
      return;
  } while (FLAC__metadata_iterator_next(it));
}

// Inserts block before a PADDING block the iterator stands on, otherwise after the
// current block; the chain owns it on success, and it is freed otherwise.
bool InsertNearPadding(FLAC__Metadata_Iterator* it, BlockPtr block) {
  const bool ok = FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_PADDING
                      ? FLAC__metadata_iterator_insert_block_before(it, block.get())
                      : FLAC__metadata_iterator_insert_block_after(it, block.get());
  if (ok)
    block.release();
  return ok;
}

// Appends "name=value" to a VORBIS_COMMENT block. A name libFLAC does not accept or a
// value that is not UTF-8 adds nothing; the value may hold any byte, zero included.
void AppendComment(FLAC__StreamMetadata* block, const char* name, const std::string& value) {
  const auto* bytes = reinterpret_cast<const FLAC__byte*>(value.data());
  const auto length = static_cast<uint32_t>(value.size());
  if (!FLAC__format_vorbiscomment_entry_name_is_legal(name) ||
      !FLAC__format_vorbiscomment_entry_value_is_legal(bytes, length))
    return;
  std::string text(name);
  text += '=';
  text.append(value.data(), length);
  FLAC__StreamMetadata_VorbisComment_Entry entry;
  entry.length = static_cast<FLAC__uint32>(text.size());
  entry.entry = reinterpret_cast<FLAC__byte*>(text.data());
  FLAC__metadata_object_vorbiscomment_append_comment(block, entry, true);
}

// The chain of the file's metadata, read from the start of file; null when it cannot be.
ChainPtr ReadChain(XFile& file) {
  ChainPtr chain(FLAC__metadata_chain_new());
  file.Seek(0, XFile::kFromStart);
  if (chain == nullptr || !FLAC__metadata_chain_read_with_callbacks(chain.get(), &file, kChainCallbacks))
    return nullptr;
  FLAC__metadata_chain_sort_padding(chain.get());
  return chain;
}

// A rewrite through a new file replaces the file behind an open descriptor: later
// steps must read the new one.
bool Reopen(XFile& file, const wchar_t* path) {
  file.Close();
  return file.OpenUpdateMedia(path);
}

std::string Utf8(const XStr& text) {
  XStr copy(text);
  return copy.GetUTF8();
}

// A metadata block header gives the length in 24 bits.
constexpr uint64_t kLargestBlockLength = 0xFFFFFF;

// Whether the PICTURE block of this picture stays within the largest block length: the
// picture type, the lengths of the MIME type, description and data, and the four
// dimension fields take 32 bytes besides the three texts.
bool PictureFitsABlock(const STInternalTag& item) {
  XStr typeName;
  XStr description;
  NTag::SplitAlbumArtName(item.Name.p, typeName, description);
  const uint64_t mime = std::strlen(VorbisPicture::MimeTypeOf(item.Data.data, item.Data.size));
  const uint64_t length = 32 + mime + Utf8(description).size() + item.Data.size;
  return length <= kLargestBlockLength;
}

}  // namespace

bool clDecoder_FLAC::ReadPresentTags(const wchar_t* name, NTag& tags) const {
  if (!FLACFunctions::Load(nullptr))
    return false;
  clDecoder_FLAC reader(STNStdReport::Silent());
  STDecoderOpen request{};
  request.FileName = name;
  request.Flags = STDecoderOpen::ReadIDTags;
  if (!reader.Open(&request)) {
    reader.Close(nullptr);
    return false;
  }
  tags.CopyFrom(reader.Tags);
  reader.Close(nullptr);
  return true;
}

int clDecoder_FLAC::WriteIDTags(const STModuleValue* value) {
  const wchar_t* const fn = L"WriteIDTags";
  TraceIn(fn);
  NTag tags;
  const int prepared =
      PrepareTagWrite(value, tags, NTag::KeepCDTOC | NTag::KeepAlbumArt | NTag::KeepCRC | CommentNamesItem::kKeep);
  if (prepared != 2) {
    TraceOut(fn);
    return prepared;
  }
  std::string missing;
  if (!FLACFunctions::Load(&missing)) {
    Error(XStr::FromUTF8(missing.c_str()).p, fn);
    return 0;
  }
  XFile file;
  if (!OpenForTagWrite(file, value->Text1, fn))
    return 0;
  NTag old;
  ReadPresentTags(value->Text1, old);
  tags.MergeFrom(old, false);
  const bool written = WriteTagsToFile(file, tags, old);
  file.Close();
  // A write that did not reach the file is a failure: the engine then says so.
  if (!written)
    Error(L"Error writing the FLAC tags.", fn);
  TraceOut(fn);
  return written ? 1 : 0;
}

bool clDecoder_FLAC::WriteTagsToFile(XFile& file, NTag& newTags, const NTag& oldTags) {
  const ChainPtr chain = ReadChain(file);
  if (chain == nullptr)
    return false;

  NTag pictures;
  NTag comments;
  for (int64_t i = 0; i < newTags.Count(); ++i) {
    const STInternalTag* item = newTags.GetAt(i);
    if (IsAlbumArt(item)) {
      if (item->Data.size == 0)
        continue;
      if (!PictureFitsABlock(*item)) {
        // A metadata block's length has 24 bits: such a picture cannot be stored at all,
        // and the rest of the tags still can.
        Information(XStr::PrintFStatic(L"Warning: a picture of %s bytes is too big for a FLAC file (at most "
                                       L"16777215 bytes a block); it was left out.",
                                       XStr2Number::Int64_Str(static_cast<int64_t>(item->Data.size)).p)
                        .p,
                    L"WriteIDTags");
        continue;
      }
      pictures.AddTagItem(*item);
    } else {
      comments.AddTagItem(*item);
    }
  }

  // Pictures changed: a different count, or one old picture without an equal new one.
  NTag oldCopy(oldTags);
  int oldCount = 0;
  bool changed = false;
  for (int n = 1;; ++n) {
    XStr oldType;
    XStr oldDescription;
    const STInternalTag* old = oldCopy.GetAlbumArt(n, oldType, oldDescription);
    if (old == nullptr)
      break;
    ++oldCount;
    bool found = false;
    for (int64_t i = 0; i < pictures.Count() && !found; ++i) {
      const STInternalTag* fresh = pictures.GetAt(i);
      XStr type;
      XStr description;
      NTag::SplitAlbumArtName(fresh->Name.p, type, description);
      found = type == oldType && description == oldDescription && fresh->Data.size == old->Data.size &&
              (old->Data.size == 0 || std::memcmp(fresh->Data.data, old->Data.data, old->Data.size) == 0);
    }
    changed = changed || !found;
  }
  changed = changed || oldCount != pictures.Count();

  const int64_t ratingScale = DecoderOptionList::ReadTagOption(L"FLACRating");
  for (int64_t i = 0; i < comments.Count(); ++i) {
    STInternalTag* item = comments.GetAt(i);
    if (!Is(item->Name, L"rating"))
      continue;
    const double r = static_cast<double>(XStr2Number::Str_Int64(item->Value));
    item->Value = XStr2Number::Double_Str(ratingScale == 2 ? r * 10 : ratingScale == 0 ? r * 0.5 : r, 1, false);
  }
  const auto splitPair = [&](const wchar_t* itemName, const wchar_t* totalName) {
    const XStr value = comments.GetTag(itemName);
    if (value.FindChar(L'/') == 0)
      return;
    XStr number;
    XStr total;
    NTag::SplitNumberPair(value.p, number, total);
    comments.DeleteTag(itemName);
    comments.DeleteTag(totalName);
    if (XStr2Number::Str_Int64(number) != 0)
      comments.AddTag(itemName, number.p);
    if (XStr2Number::Str_Int64(total) != 0)
      comments.AddTag(totalName, total.p);
  };
  splitPair(L"Track", L"TRACKTOTAL");
  splitPair(L"Disc", L"DISCTOTAL");

  // The note of the source's spelling is no comment of its own.
  const XStr note = OGGVC::CommentNamesOf(comments);
  comments.DeleteTag(CommentNamesItem::kName);

  BlockPtr block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
  if (block == nullptr)
    return false;
  for (int64_t i = 0; i < comments.Count(); ++i) {
    const STInternalTag* item = comments.GetAt(i);
    XStr name = item->Name;
    XStr value = item->Value;
    if (Is(name, L"_crc")) {
      name = L"CRC";
    } else if (Is(name, L"_cdtoc") && item->Data.size != 0) {
      name = L"CDTOC";
      STCDTOC toc{};
      std::memcpy(&toc, item->Data.data, std::min<uint64_t>(item->Data.size, sizeof toc));
      CDTOC::ToText(value, toc, true);
    }
    if (name.IsEmpty() || value.IsEmpty())
      continue;
    const XStr noted = OGGVC::NotedSpelling(note, name, &MapFieldName);
    if (noted.IsEmpty())
      MapFieldName(name, kToComments);
    else
      name = noted;
    XStrList values;
    if (TagFieldIsSingleValue(name.p))
      values.Add(value);
    else
      values.Split(value.p, L"\r");
    const std::string ansiName = name.GetAnsi();
    for (int64_t v = 0; v < values.Count(); ++v) {
      AppendComment(block.get(), ansiName.c_str(), Utf8(XStr(values.GetText(v))));
    }
  }

  const IteratorPtr iterator(FLAC__metadata_iterator_new());
  if (iterator == nullptr)
    return false;
  FLAC__Metadata_Iterator* const it = iterator.get();
  FLAC__metadata_iterator_init(it, chain.get());
  bool haveComments = false;
  uint64_t padding = 0;
  bool more = true;
  while (more) {
    const FLAC__MetadataType type = FLAC__metadata_iterator_get_block_type(it);
    if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !haveComments) {
      haveComments = true;
      // A new block names libFLAC as its vendor: the file keeps naming its own encoder.
      const FLAC__StreamMetadata* present = FLAC__metadata_iterator_get_block(it);
      const FLAC__byte* vendor = present->data.vorbis_comment.vendor_string.entry;
      if (vendor != nullptr && vendor[0] != 0) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        entry.length = static_cast<FLAC__uint32>(std::strlen(reinterpret_cast<const char*>(vendor)));
        entry.entry = const_cast<FLAC__byte*>(vendor);
        FLAC__metadata_object_vorbiscomment_set_vendor_string(block.get(), entry, true);
      }
      if (!FLAC__metadata_iterator_set_block(it, block.get()))
        return false;
      block.release();
    } else if (type == FLAC__METADATA_TYPE_PICTURE && changed) {
      if (!FLAC__metadata_iterator_delete_block(it, false))
        return false;
    } else if (type == FLAC__METADATA_TYPE_PADDING) {
      padding += FLAC__metadata_iterator_get_block(it)->length;
    }
    more = FLAC__metadata_iterator_next(it);
  }
  if (!haveComments) {
    MoveToPadding(it);
    if (!InsertNearPadding(it, std::move(block)))
      return false;
  }
  if (padding == 0) {
    BlockPtr pad(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING));
    if (pad == nullptr)
      return false;
    pad->length = 32768;
    if (!FLAC__metadata_iterator_insert_block_after(it, pad.get()))
      return false;
    pad.release();
  }
  if (changed) {
    MoveToPadding(it);
    for (int64_t i = 0; i < pictures.Count(); ++i) {
      const STInternalTag* item = pictures.GetAt(i);
      XStr typeName;
      XStr description;
      NTag::SplitAlbumArtName(item->Name.p, typeName, description);
      BlockPtr picture(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
      if (picture == nullptr)
        return false;
      picture->data.picture.type =
          static_cast<FLAC__StreamMetadata_Picture_Type>(NTag::AlbumArtTypeFromName(typeName.p));
      std::string utf8 = Utf8(description);
      if (!description.IsEmpty())
        FLAC__metadata_object_picture_set_description(picture.get(), reinterpret_cast<FLAC__byte*>(utf8.data()), true);
      const VorbisPicture::STDimensions dimensions = VorbisPicture::DimensionsOf(item->Data.data, item->Data.size);
      picture->data.picture.width = dimensions.Width;
      picture->data.picture.height = dimensions.Height;
      picture->data.picture.depth = dimensions.Depth;
      picture->data.picture.colors = dimensions.Colours;
      FLAC__metadata_object_picture_set_mime_type(
          picture.get(), const_cast<char*>(VorbisPicture::MimeTypeOf(item->Data.data, item->Data.size)), true);
      if (item->Data.size > std::numeric_limits<FLAC__uint32>::max() ||
          !FLAC__metadata_object_picture_set_data(picture.get(), const_cast<FLAC__byte*>(item->Data.data),
                                                  static_cast<FLAC__uint32>(item->Data.size), true) ||
          !InsertNearPadding(it, std::move(picture)))
        return false;
      // The iterator now stands on the new picture: the next one goes after it.
    }
  }
  return WriteChain(file, chain.get());
}

bool clDecoder_FLAC::WriteChain(XFile& file, FLAC__Metadata_Chain* chain) {
  file.Seek(0, XFile::kFromStart);
  if (!FLAC__metadata_chain_check_if_tempfile_needed(chain, true)) {
    // The blocks keep their room: composed in memory first.
    CapturedRegion region;
    if (!FLAC__metadata_chain_write_with_callbacks(chain, true, &region, kCaptureCallbacks) || !region.Contiguous ||
        region.Start <= 0 || region.Bytes.empty())
      return false;
    bool failed = false;
    const int64_t size = file.GetSize(&failed);
    // libFLAC writes in place only what has the old metadata's length: a region that
    // would run past the end of the file is a fault, never written.
    if (failed || region.Start + static_cast<int64_t>(region.Bytes.size()) > size)
      return false;
    const FLACMetadataWrite::Result result =
        FLACMetadataWrite::WriteInPlace(file.Fd, static_cast<uint64_t>(region.Start), region.Bytes);
    if (result != FLACMetadataWrite::kNotInPlace)
      return result == FLACMetadataWrite::kWritten;
    // No order of writes keeps the file readable at every moment: a copy of the file
    // takes the new metadata and then the file's place, in one rename.
    XFileRewrite copy;
    copy.CommitOnFinish = false;
    if (!copy.BeginCopy(file.Fd))
      return false;
    if (!copy.Seek(region.Start, XFile::kFromStart) ||
        !copy.Write(region.Bytes.data(), static_cast<uint32_t>(region.Bytes.size()), XFile::kFromCurrent)) {
      copy.Discard();
      return false;
    }
    return copy.Commit();
  }
  // The new metadata does not fit in the old room: the file is written anew beside the
  // original, under a name no other file has, and takes its place in one rename only
  // when the whole write succeeded.
  XFileRewrite rewrite;
  if (!rewrite.Begin(file.Path.p))
    return false;
  XFile& temp = rewrite;
  const bool written = FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain, true, &file, kChainCallbacks,
                                                                              &temp, kChainCallbacks);
  if (!written) {
    rewrite.Discard();
    return false;
  }
  return rewrite.Commit();
}

bool clDecoder_FLAC::DeletePictureBlocks(XFile& file, const wchar_t* which) {
  const ChainPtr chain = ReadChain(file);
  if (chain == nullptr)
    return false;
  const bool all = which != nullptr && XStr::CompareStatic(which, L"*") == 0;
  int64_t wanted = 0;
  if (!all) {
    const XStr name(which != nullptr ? which : L"");
    wanted = XStr2Number::Str_Int64(name.Mid(11).p);
    if (wanted <= 0)
      wanted = 1;
  }
  const IteratorPtr iterator(FLAC__metadata_iterator_new());
  if (iterator == nullptr)
    return false;
  FLAC__Metadata_Iterator* const it = iterator.get();
  FLAC__metadata_iterator_init(it, chain.get());
  bool deleted = false;
  int64_t number = 0;
  bool more = true;
  while (more) {
    if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_PICTURE) {
      ++number;
      if (all || number == wanted) {
        if (!FLAC__metadata_iterator_delete_block(it, false))
          return false;
        deleted = true;
      }
    }
    more = FLAC__metadata_iterator_next(it);
  }
  return deleted ? WriteChain(file, chain.get()) : true;
}

int clDecoder_FLAC::DeleteATag(const wchar_t* path, const wchar_t* names) {
  const wchar_t* const fn = L"DeleteATag";
  if (path == nullptr || *path == 0)
    return 0;
  std::string missing;
  if (!FLACFunctions::Load(&missing)) {
    Error(XStr::FromUTF8(missing.c_str()).p, fn);
    return 0;
  }
  XStrList list;
  const bool whole = ReadNameList(names, list);
  NTag tags;
  if (!ReadPresentTags(path, tags) || tags.Count() == 0)
    return 1;
  const NTag old(tags);
  XFile file;
  if (!file.OpenUpdateMedia(path)) {
    Error(XPath::OpenErrorText(path).p, fn);
    return 0;
  }
  if (whole) {
    tags.Tags.DeleteAll();
    if (!DeletePictureBlocks(file, L"*") || !Reopen(file, path))
      return 0;
  } else {
    XStrList art;
    for (int64_t i = 0; i < list.Count(); ++i) {
      const wchar_t* name = list.GetText(i);
      tags.ExtractTag(name);
      if (XStr::CompareStatic(name, L"_albumart_", -1, true) == 0)
        art.Add(name);
    }
    for (int64_t i = art.Count() - 1; i >= 0; --i) {
      if (!DeletePictureBlocks(file, art.GetText(i)) || !Reopen(file, path))
        return 0;
    }
  }
  file.Seek(0, XFile::kFromStart);
  // The pictures were dealt with above: the rewrite keeps the ones left.
  NTag remaining;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    if (!IsAlbumArt(tags.GetAt(i)))
      remaining.AddTagItem(*tags.GetAt(i));
  }
  NTag present;
  const bool ok = WriteTagsToFile(file, remaining, present);
  return ok ? 1 : 0;
}
