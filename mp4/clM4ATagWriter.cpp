#include "mp4/clM4ATagWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "engine/NStdReport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"
#include "image/CxImage.h"
#include "image/STPictureInfo.h"
#include "mp4/M4AItemTable.h"
#include "mp4/callback_readwrite.h"
#include "mp4/clM4AAtomList.h"
#include "mp4/clM4ATagReader.h"
#include "mp4/exception.h"
#include "mp4/mp4file.h"
#include "mp4/tag_writer.h"
#include "mp4/tempFileServer.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"
#include "tags/VorbisPicture.h"

namespace {

constexpr const wchar_t* kHive = L"HKCU";
constexpr const wchar_t* kTaggingKey = L"Software\\Lindqvar\\Kavora\\Tagging";
constexpr const wchar_t* kWriteStep = L"WriteTheseTags";
constexpr size_t kLongestValue = 255;  // bytes of one text value (lyrics excepted)
constexpr int kFrontCoverType = 3;  // the picture type code of the front cover

bool Same(const wchar_t* a, const wchar_t* b) { return XStr::CompareStatic(a, b, 0, true) == 0; }

class Out {
public:
  explicit Out(XMemBuffer& buffer) : b_(buffer) {}
  bool Bytes(const void* p, uint64_t n) {
    if (n == 0)
      return true;
    if (!clM4ATagWriter::EnsureSpace(b_, n))
      return ok_ = false;
    std::memcpy(b_.data + b_.used, p, n);
    b_.used += n;
    return true;
  }
  bool U32(uint64_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return Bytes(b, 4);
  }
  bool U16(uint32_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return Bytes(b, 2);
  }
  bool U8(uint32_t v) {
    const uint8_t b = static_cast<uint8_t>(v);
    return Bytes(&b, 1);
  }
  bool Type(const void* t) { return Bytes(t, 4); }
  bool ok() const { return ok_; }

private:
  XMemBuffer& b_;
  bool ok_ = true;
};

// A "data" atom in front of a value of n bytes.
void DataHeader(Out& out, uint64_t valueLength, uint32_t dataType) {
  out.U32(valueLength + 16);
  out.Type("data");
  out.U32(dataType);
  out.U32(0);
}

void NumberItem(Out& out, const char* type, int bytes, uint32_t value) {
  out.U32(24 + bytes);
  out.Type(type);
  DataHeader(out, bytes, 21);
  if (bytes == 1)
    out.U8(value);
  else
    out.U16(value);
}

int64_t LeadingNumber(const wchar_t* text) {
  int64_t n = 0, total = 0;
  NTag::ParseNumberPair(text, n, total);
  return n;
}

// Cut to 255 characters, then by whole characters until the UTF-8 form fits 255 bytes.
std::string Limited(const XStr& value, bool whole) {
  XStr text = value;
  if (whole)
    return text.GetUTF8();
  std::wstring chars(text.p, static_cast<size_t>(text.Length()));
  if (chars.size() > kLongestValue)
    chars.resize(kLongestValue);
  for (;;) {
    XStr cut(chars.c_str());
    std::string utf8 = cut.GetUTF8();
    if (utf8.size() <= kLongestValue || chars.empty())
      return utf8;
    chars.pop_back();
  }
}

// The name of a freeform item in Windows-1252; a character it cannot hold becomes "_".
std::string FreeformName(const XStr& name) {
  std::string out;
  for (int i = 0; i < name.Length(); ++i) {
    const wchar_t c = name.p[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
    } else {
      wchar_t one[2] = {c, 0};
      XStr single(one);
      const char* ansi = single.GetAnsi();
      out.push_back(ansi[0] && ansi[0] != '?' ? ansi[0] : '_');
    }
  }
  return out;
}

std::vector<XStr> SplitValues(const XStr& value) {
  std::vector<XStr> out;
  std::wstring text(value.p, static_cast<size_t>(value.Length()));
  size_t start = 0;
  for (;;) {
    const size_t cr = text.find(L'\r', start);
    out.emplace_back(text.substr(start, cr == std::wstring::npos ? std::wstring::npos : cr - start).c_str());
    if (cr == std::wstring::npos)
      break;
    start = cr + 1;
  }
  return out;
}

bool IsPicture(const STInternalTag* item) {
  return item->Data.used > 0 && XStr::CompareStatic(item->Name.p, L"_albumart_", 10, true) == 0;
}

// A picture the item list takes: the file's readers take a larger one for damage.
bool IsWrittenPicture(const STInternalTag* item) {
  return IsPicture(item) && item->Data.used <= clM4ATagWriter::kLargestPicture;
}

// A picture as "covr" stores it: its bytes (the item's own, or a conversion) and the data
// type that says what they are.
struct CovrPicture {
  const uint8_t* Data = nullptr;
  uint64_t Size = 0;
  uint32_t Type = 0;
  std::vector<uint8_t> Converted;
};

// The data types of "covr" pictures: it can say JPEG, PNG and BMP, nothing else.
constexpr uint32_t kCovrJPEG = 13;
constexpr uint32_t kCovrPNG = 14;
constexpr uint32_t kCovrBMP = 27;

// What a picture item becomes in "covr": a JPEG, PNG or BMP as it is; a WebP converted to
// PNG, without loss (the picture library decodes WebP, and PNG keeps its transparency);
// any other picture type known here (GIF, TIFF, AVIF, HEIC, JPEG XL), or a WebP that does
// not decode, nothing: false, with its type name in leftOut. Bytes of no known picture type
// are nothing as well (leftOut empty): "covr" has no type to name them by.
bool CovrFormOf(const STInternalTag* item, CovrPicture& picture, std::string& leftOut) {
  picture = CovrPicture();
  picture.Data = item->Data.data;
  picture.Size = item->Data.used;
  const STPictureInfo info(item->Data.data, static_cast<size_t>(item->Data.used));
  const std::string mime = VorbisPicture::MimeTypeOf(item->Data.data, item->Data.used);
  if (mime == "image/png") {
    picture.Type = kCovrPNG;
    return true;
  }
  if (mime == "image/bmp") {
    picture.Type = kCovrBMP;
    return true;
  }
  if (mime == "image/jpeg") {
    picture.Type = kCovrJPEG;
    return true;
  }
  // Bytes of no type known here are not called JPEG: a reader would fail on them.
  leftOut = info.TypeName != nullptr ? info.TypeName : mime.size() > 6 ? mime.substr(6) : std::string();
  // Only a picture whose header declares a size the library decodes is decoded: a few
  // bytes of WebP can declare millions of pixels.
  if (mime != "image/webp" || info.Width == 0 || info.Height == 0 || !CxImage::SizeAllowed(info.Width, info.Height))
    return false;
  CxImage image;
  uint8_t* bytes = nullptr;
  int32_t size = 0;
  const bool encoded = image.Decode(item->Data.data, static_cast<size_t>(item->Data.used), CXIMAGE_FORMAT_WEBP) &&
                       image.IsValid() && image.Encode(bytes, size, CXIMAGE_FORMAT_PNG) && bytes != nullptr &&
                       size > 0 && static_cast<uint64_t>(size) <= clM4ATagWriter::kLargestPicture;
  if (encoded)
    picture.Converted.assign(bytes, bytes + size);
  CxImage::FreeMemory(bytes);
  if (!encoded)
    return false;
  picture.Data = picture.Converted.data();
  picture.Size = picture.Converted.size();
  picture.Type = kCovrPNG;
  leftOut.clear();
  return true;
}

// The warning line for a picture that "covr" cannot hold, named by its type.
std::wstring LeftOutPictureWarning(const std::string& type) {
  if (type.empty())
    return L"Warning: a picture of a type not known here was left out: M4A files hold JPEG, PNG and BMP pictures "
           L"only.";
  const std::wstring name(type.begin(), type.end());
  const bool vowel = !type.empty() && std::strchr("AEIOU", type[0]) != nullptr;
  std::wstring line = std::wstring(L"Warning: ") + (vowel ? L"an " : L"a ") + name + L" picture was left out: ";
  if (type == "WebP")
    line += L"it does not decode, and ";
  return line + L"M4A files hold JPEG, PNG and BMP pictures only.";
}

const std::string* MeanOf(const clM4ATagWriter::FreeformMeanMap* means, const wchar_t* name) {
  if (means == nullptr)
    return nullptr;
  for (const auto& [itemName, mean] : *means)
    if (Same(itemName.c_str(), name))
      return &mean;
  return nullptr;
}

// The picture type a collection name stands for; an M4A file's pictures have none, and
// one without a type is the front cover.
bool IsFrontCover(const STInternalTag* item) {
  XStr typeName;
  XStr description;
  NTag::SplitAlbumArtName(item->Name.p, typeName, description);
  return NTag::AlbumArtTypeFromName(typeName.p) == kFrontCoverType;
}

bool SameBytes(const STInternalTag* a, const STInternalTag* b) {
  return a->Data.used == b->Data.used && std::memcmp(a->Data.data, b->Data.data, a->Data.used) == 0;
}

}  // namespace

void clM4ATagWriter::MergeTags(NTag& fileTags, const NTag& tags) {
  NTag text;
  NTag pictures;
  for (int64_t i = 0; i < tags.Count(); ++i)
    (IsPicture(tags.GetAt(i)) ? pictures : text).AddTagItem(*tags.GetAt(i));
  fileTags.MergeFrom(text, true);
  if (pictures.Count() == 0)
    return;
  // The file's pictures in order, then the new ones placed by the rules above.
  std::vector<STInternalTag> kept;
  for (int64_t i = 0; i < fileTags.Count(); ++i)
    if (IsPicture(fileTags.GetAt(i)))
      kept.push_back(*fileTags.GetAt(i));
  bool frontReplaced = false;
  for (int64_t i = 0; i < pictures.Count(); ++i) {
    const STInternalTag* fresh = pictures.GetAt(i);
    if (IsFrontCover(fresh) && !frontReplaced) {
      frontReplaced = true;
      if (kept.empty())
        kept.push_back(*fresh);
      else
        kept.front() = *fresh;
      continue;
    }
    bool present = false;
    for (const STInternalTag& k : kept)
      present = present || SameBytes(&k, fresh);
    if (!present)
      kept.push_back(*fresh);
  }
  for (int64_t i = fileTags.Count() - 1; i >= 0; --i)
    if (IsPicture(fileTags.GetAt(i)))
      fileTags.Tags.Delete(i);
  for (size_t k = 0; k < kept.size(); ++k) {
    const XStr name = XStr(L"_albumart_") + XStr2Number::Int_Str(static_cast<int>(k + 1));
    fileTags.AddTagData(name.p, kept[k].Data.data, kept[k].Data.used);
  }
}

bool clM4ATagWriter::EnsureSpace(XMemBuffer& out, uint64_t n) {
  if (out.used + n < out.size)
    return true;
  return out.Alloc(n + out.size + out.size / 2 + 32768, true);
}

bool clM4ATagWriter::BuildIlst(const clM4AAtomList* keep, const NTag& tags, XMemBuffer& buffer, int multiMode,
                               const FreeformMeanMap* means) {
  Out out(buffer);
  bool coversWritten = false;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* tag = tags.GetAt(i);
    const wchar_t* name = tag->Name.p;
    if (tag->Data.used > 0) {
      if (coversWritten || !IsWrittenPicture(tag))
        continue;
      coversWritten = true;
      std::vector<CovrPicture> pictures;
      uint64_t sum = 0;
      for (int64_t j = i; j < tags.Count(); ++j) {
        const STInternalTag* p = tags.GetAt(j);
        CovrPicture picture;
        std::string leftOut;
        if (!IsWrittenPicture(p) || !CovrFormOf(p, picture, leftOut))
          continue;
        sum += picture.Size + 16;
        pictures.push_back(std::move(picture));
      }
      if (pictures.empty())
        continue;
      out.U32(sum + 8);
      out.Type("covr");
      for (const CovrPicture& picture : pictures) {
        DataHeader(out, picture.Size, picture.Type);
        out.Bytes(picture.Data, picture.Size);
      }
      continue;
    }
    if (Same(name, L"Genre")) {
      const int position = M4AItemTable::GenrePosition(tag->Value.p);
      if (position >= 0) {
        out.U32(26);
        out.Type("gnre");
        DataHeader(out, 2, 0);
        out.U16(static_cast<uint32_t>(position + 1));
        continue;
      }
    } else if (Same(name, L"Track") || Same(name, L"Disc")) {
      int64_t n = 0, total = 0;
      NTag::ParseNumberPair(tag->Value.p, n, total);
      if (n == 0 && total == 0)
        continue;
      const bool track = Same(name, L"Track");
      out.U32(track ? 32 : 30);
      out.Type(track ? "trkn" : "disk");
      DataHeader(out, track ? 8 : 6, 0);
      out.U16(0);
      out.U16(static_cast<uint32_t>(n) & 0xFFFF);
      out.U16(static_cast<uint32_t>(total) & 0xFFFF);
      if (track)
        out.U16(0);
      continue;
    } else if (Same(name, L"Content Rating")) {
      uint32_t v;
      if (Same(tag->Value.p, L"None"))
        v = 0;
      else if (Same(tag->Value.p, L"Clean"))
        v = 2;
      else if (Same(tag->Value.p, L"Explicit"))
        v = 4;
      else
        v = static_cast<uint32_t>(LeadingNumber(tag->Value.p)) & 0xFF;
      NumberItem(out, "rtng", 1, v);
      continue;
    } else if (Same(name, L"Show Work Movement") || Same(name, L"Compilation") || Same(name, L"Play Gap")) {
      const char* type = Same(name, L"Compilation") ? "cpil" : Same(name, L"Play Gap") ? "pgap" : "shwm";
      NumberItem(out, type, 1, LeadingNumber(tag->Value.p) != 0 ? 1 : 0);
      continue;
    } else if (Same(name, L"MediaType")) {
      int v = M4AItemTable::MediaTypeValue(tag->Value.p);
      if (v < 0)
        v = static_cast<int>(LeadingNumber(tag->Value.p));
      NumberItem(out, "stik", 1, static_cast<uint32_t>(v) & 0xFF);
      continue;
    } else if (Same(name, L"Movement Count") || Same(name, L"Movement Number") || Same(name, L"Tempo")) {
      static const char kMvc[5] = {'\xA9', 'm', 'v', 'c', 0};
      static const char kMvi[5] = {'\xA9', 'm', 'v', 'i', 0};
      const char* type = Same(name, L"Tempo") ? "tmpo" : Same(name, L"Movement Count") ? kMvc : kMvi;
      NumberItem(out, type, 2, static_cast<uint32_t>(LeadingNumber(tag->Value.p)) & 0xFFFF);
      continue;
    }
    // A text item, or a freeform one for names the table does not know.
    std::vector<XStr> values;
    if (TagFieldIsSingleValue(name))
      values.push_back(tag->Value);
    else
      values = SplitValues(tag->Value);
    if (multiMode == 2 && values.size() > 1) {
      XStr joined = values[0];
      for (size_t k = 1; k < values.size(); ++k) {
        joined += L"/";
        joined += values[k];
      }
      values.assign(1, joined);
    } else if (multiMode == 1) {
      std::reverse(values.begin(), values.end());
    }
    const bool whole = Same(name, L"Long Description") || Same(name, L"Lyrics");
    const std::string* mean = MeanOf(means, name);
    const M4AItemTable::TextItem* entry = mean ? nullptr : M4AItemTable::FindByName(name);
    const std::string freeName = entry ? std::string() : FreeformName(tag->Name);
    const std::string space = mean ? *mean : std::string("com.apple.iTunes");
    for (const XStr& v : values) {
      const std::string text = Limited(v, whole);
      if (entry) {
        out.U32(text.size() + 24);
        out.Type(entry->Type);
        DataHeader(out, text.size(), 1);
        out.Bytes(text.data(), text.size());
      } else {
        out.U32(48 + space.size() + freeName.size() + text.size());
        out.Type("----");
        out.U32(12 + space.size());
        out.Type("mean");
        out.U32(0);
        out.Bytes(space.data(), space.size());
        out.U32(freeName.size() + 12);
        out.Type("name");
        out.U32(0);
        out.Bytes(freeName.data(), freeName.size());
        DataHeader(out, text.size(), 1);
        out.Bytes(text.data(), text.size());
      }
    }
  }
  if (keep)
    for (int64_t i = 0; i < keep->Count(); ++i) {
      const clM4AAtomList::Child* c = keep->GetAt(i);
      out.U32(c->Data.used + 8);
      out.Type(c->Type);
      out.Bytes(c->Data.data, c->Data.used);
    }
  return out.ok();
}

bool clM4ATagWriter::BuildUdta(const NTag& tags, XMemBuffer& buffer, const XMemBuffer& others,
                               const clM4AAtomList* keep, int multiMode, const FreeformMeanMap* means) {
  XMemBuffer ilst;
  if (!BuildIlst(keep, tags, ilst, multiMode, means))
    return false;
  const uint64_t d = ilst.used;
  buffer.used = 0;
  Out out(buffer);
  out.U32(d > 0 ? d + 62 + others.used : 8 + others.used);
  out.Type("udta");
  if (d > 0) {
    out.U32(d + 54);
    out.Type("meta");
    out.U32(0);
    out.U32(34);
    out.Type("hdlr");
    out.U32(0);
    out.U32(0);
    out.Type("mdir");
    out.Type("appl");
    out.U32(0);
    out.U32(0);
    out.U16(0x004F);
    out.U32(d + 8);
    out.Type("ilst");
    out.Bytes(ilst.data, d);
  }
  out.Bytes(others.data, others.used);
  return out.ok();
}

bool clM4ATagWriter::CopyOtherUdtaAtoms(const void* udta, uint64_t length, XMemBuffer& buffer) {
  clM4AAtomList children;
  children.Initialize(udta, length, STNStdReport::Silent());
  Out out(buffer);
  for (int64_t i = 0; i < children.Count(); ++i) {
    const clM4AAtomList::Child* c = children.GetAt(i);
    if (std::memcmp(c->Type, "meta", 4) == 0 || std::memcmp(c->Type, "free", 4) == 0)
      continue;
    out.U32(c->Data.used + 8);
    out.Type(c->Type);
    out.Bytes(c->Data.data, c->Data.used);
  }
  return out.ok();
}

bool clM4ATagWriter::WriteTags(const NTag& tags, const wchar_t* path, bool dropUnknown, const STNStdReport& report) {
  try {
    NStdReport::Debug(L"Writing ID Tags to m4a:", report, kWriteStep, true);
    NStdReport::Debug(tags.ToText().p, report, kWriteStep, true);
    std::vector<uint8_t> udta;
    {
      callback_readwrite source;
      if (!source.File.OpenReadMedia(path))
        throw lib4qv::exception("I/O error");
      udta = lib4qv::extract_udta(source, true);
    }
    const int multiMode = static_cast<int>(XRegistry::GetDWORD(L"M4aMultiTagHandling", kHive, kTaggingKey));
    XMemBuffer others;
    clM4AAtomList keep;
    FreeformMeanMap means;
    if (!udta.empty()) {
      if (!CopyOtherUdtaAtoms(udta.data(), udta.size(), others))
        throw lib4qv::exception("Could not create new udta");
      clM4ATagReader scratch;
      scratch.Initialize2(udta.data(), udta.size(), STNStdReport::Silent(), dropUnknown ? nullptr : &keep, multiMode);
      means = scratch.FreeformMeans;
    }
    for (int64_t i = 0; i < tags.Count(); ++i) {
      const STInternalTag* item = tags.GetAt(i);
      if (!IsPicture(item))
        continue;
      CovrPicture picture;
      std::string leftOut;
      if (!IsWrittenPicture(item))
        NStdReport::Information(L"Warning: a picture larger than 16 MB was not written, M4A readers refuse it.", report,
                                kWriteStep);
      else if (!CovrFormOf(item, picture, leftOut))
        NStdReport::Information((XStr(LeftOutPictureWarning(leftOut).c_str())).p, report, kWriteStep);
    }
    XMemBuffer built;
    if (!BuildUdta(tags, built, others, &keep, multiMode, &means))
      throw lib4qv::exception("Could not create new udta");
    if (built.used < 8)
      throw lib4qv::exception("malformed udta created");

    callback_readwrite file;
    if (!file.File.OpenUpdateMedia(path))
      throw lib4qv::exception("I/O error");
    tempFileServer server{XStr(path)};
    std::vector<std::string> diagnostics;
    lib4qv::strip_trailing_garbage(file, diagnostics);
    lib4qv::file_reader_writer* temp = nullptr;
    if (XRegistry::GetDWORD(L"M4aFileOrder", kHive, kTaggingKey) == 1) {
      temp = lib4qv::updateTagsInPlace(file, built.data + 8, built.used - 8, &server);
    } else {
      static const uint32_t kPadding[] = {2048, 0, 1024, 4096, 8192, 16384, 32768, 65536};
      const int64_t choice = XRegistry::GetDWORD(L"M4aTagPadding", kHive, kTaggingKey);
      lib4qv::padding_request padding;
      padding.padding = choice >= 1 && choice <= 7 ? kPadding[choice] : 2048;
      temp = lib4qv::updateTagsRewrite(file, server, built.data + 8, built.used - 8, &padding);
    }
    file.File.Close();
    if (temp) {
      // The new file must be on the disk before it takes the old one's place: a crash
      // soon after the rename could otherwise leave an empty file where the song was.
      int rc;
      do {
        rc = ::fdatasync(server.Temp.File.Fd);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0)
        throw lib4qv::exception("I/O error");
      // Renamed while it is still open and locked: a cleanup of the folder takes an
      // unlocked temporary file for a killed rewrite's leftover.
      bool moved = false;
      for (int attempt = 0; attempt < 6 && !moved; ++attempt) {
        if (attempt > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        moved = XPath::MoveFile(server.TempPath, XStr(path));
      }
      // A name held locked (a conversion's hidden output) stays locked.
      if (moved)
        XFileRewrite::PassHeldLock(XStr(path), server.Temp.File.Fd);
      server.Temp.File.Close();
      if (!moved)
        throw lib4qv::exception("Unable to rewrite file");
      server.TempPath = XStr(L"");
    }
    return true;
  } catch (const std::exception& e) {
    NStdReport::Error((XStr(L"Error writing the tags: ") + XStr::FromUTF8(e.what())).p, report, kWriteStep);
    return false;
  }
}
