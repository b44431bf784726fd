// Album art in the "ID Tag Processing" effect: a picture file beside the source imported
// as the front cover, PNG pictures turned into JPEG, pictures held to a largest side and a
// largest byte size, and the first picture exported as a file beside the output.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <utility>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "image/CxImage.h"
#include "image/STPictureInfo.h"
#include "sync/naming/DynamicNaming.h"
#include "tags/NTag.h"
#include "tags/processing/clDSP_IDTagProcessing.h"

namespace {

constexpr const wchar_t* kImportedName = L"_albumart_1_Front Album Cover";
// A cover file larger than this is no cover a music file should carry.
constexpr uint64_t kLargestArtFile = 64ull << 20;
// Pictures of one collection are numbered from 1 without gaps; the bound only stops a
// walk that could not end.
constexpr int kMostPictures = 100000;

bool IsJpegData(const uint8_t* data, uint64_t size) {
  return size >= 2 && (data[0] == 0xFE || data[0] == 0xFF) && data[1] == 0xD8;
}

bool IsPngData(const uint8_t* data, uint64_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (IsJpegData(data, size) || size < 8)
    return false;
  for (int i = 0; i < 8; ++i)
    if (data[i] != kSignature[i])
      return false;
  return true;
}

// Decodes a picture only after its header has told a type and a size the picture library
// accepts: the bytes come from music files and folders of any origin.
bool DecodePicture(const uint8_t* data, uint64_t size, uint32_t type, CxImage& image) {
  if (!data || size == 0 || size > 0xFFFFFFFFull)
    return false;
  const STPictureInfo info(data, static_cast<size_t>(size));
  if (!info.TypeName || info.Width == 0 || info.Height == 0 || !CxImage::SizeAllowed(info.Width, info.Height))
    return false;
  return image.Decode(data, static_cast<size_t>(size), type) && image.IsValid();
}

void RaiseTo24Bits(CxImage& image) {
  if (!(image.IsIndexed() && image.IsGrayScale()))
    image.IncreaseBpp(24);
}

// Encodes the picture as JPEG into buffer; an invalid picture or an empty result leaves
// the buffer as it was.
void EncodeImageAsJpeg(CxImage& image, XMemBuffer& buffer, uint32_t quality) {
  if (!image.IsValid())
    return;
  RaiseTo24Bits(image);
  image.SetJpegQuality(static_cast<uint8_t>(quality & 0xFF));
  uint8_t* encoded = nullptr;
  int32_t size = 0;
  if (image.Encode(encoded, size, CXIMAGE_FORMAT_JPG) && encoded && size > 0)
    buffer.Set(encoded, static_cast<uint64_t>(size));
  CxImage::FreeMemory(encoded);
}

std::string RealPath(const XStr& path) {
  char* real = realpath(XNativePath::Encode(path.p).c_str(), nullptr);
  if (!real)
    return std::string();
  std::string result(real);
  std::free(real);
  return result;
}

// A tag value as one file name: no folder separators, no leading dots, nothing the file
// system refuses.
XStr SafeNamePart(const XStr& value) {
  XStr name(value.p);
  XPath::MakeSafeFileName(name, false, nullptr, false, false);
  return name;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, bool& tooLarge) {
  tooLarge = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  if (ok && static_cast<uint64_t>(info.st_size) > kLargestArtFile) {
    tooLarge = true;
    ok = false;
  }
  if (ok) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      ok = n > 0;
      if (ok)
        done += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

// The highest JPEG quality from 98 downward whose encoding fits in maxBytes replaces data;
// data stays when none fits, and the result is false.
bool ShrinkToBytes(CxImage& image, XMemBuffer& data, uint64_t maxBytes) {
  for (uint32_t quality = 98; quality >= 6; quality -= 2) {
    XMemBuffer smaller;
    EncodeImageAsJpeg(image, smaller, quality);
    if (smaller.size > 0 && smaller.size <= maxBytes) {
      data = std::move(smaller);
      return true;
    }
  }
  return false;
}

}  // namespace

bool clDSP_IDTagProcessing::RecompressAlbumArt(XMemBuffer& buffer, uint32_t sourceType, uint32_t targetType) {
  if (buffer.size < 1 || buffer.size > 0xFFFFFFFFull)
    return false;
  const XMemBuffer copy(buffer);
  CxImage image;
  if (copy.size != buffer.size || !DecodePicture(copy.data, copy.size, sourceType, image))
    return false;
  RaiseTo24Bits(image);
  image.SetJpegQuality(99);
  uint8_t* encoded = nullptr;
  int32_t size = 0;
  bool replaced = false;
  if (image.Encode(encoded, size, targetType) && encoded && size > 0)
    replaced = buffer.Set(encoded, static_cast<uint64_t>(size));
  CxImage::FreeMemory(encoded);
  return replaced;
}

bool clDSP_IDTagProcessing::ImportAlbumArt(NTag& tags, const XStr& pattern, const XStr& inFile) {
  // The source's real folder: a relative source name and links in its path resolve here.
  const std::string source = RealPath(inFile);
  const size_t slash = source.rfind('/');
  if (source.empty() || slash == std::string::npos)
    return false;
  const std::string folder = source.substr(0, slash + 1);

  XStr name(pattern.p);
  name.Replace(L"[filename]", XPath::GetFileNameNoExtension(inFile).p);
  name.Replace(L"[artist]", SafeNamePart(tags.GetTag(L"artist")).p);
  name.Replace(L"[album]", SafeNamePart(tags.GetTag(L"album")).p);
  const XStr path = XNativePath::Decode(folder) + name;
  const std::string target = RealPath(path);
  if (target.empty())
    return false;  // no such file: most folders hold none
  if (target.size() <= folder.size() || target.compare(0, folder.size(), folder) != 0) {
    Information((XStr(L"Album art not imported: '") + path + L"' lies outside the source's folder.").p);
    return false;
  }
  std::vector<uint8_t> bytes;
  bool tooLarge = false;
  if (!ReadWholeFile(target, bytes, tooLarge)) {
    if (tooLarge)
      Information((XStr(L"Album art not imported: '") + path + L"' is too large for a picture.").p);
    return false;
  }
  if (!STPictureInfo(bytes.data(), bytes.size()).TypeName) {
    Information((XStr(L"Album art not imported: '") + path + L"' is not a picture.").p);
    return false;
  }
  XStr typeName;
  XStr description;
  for (int guard = 0; guard < kMostPictures; ++guard) {
    const STInternalTag* old = tags.GetAlbumArt(1, typeName, description);
    if (!old)
      break;
    const XStr oldName(old->Name.p);
    const int64_t before = tags.Count();
    tags.ExtractTag(oldName.p);
    if (tags.Count() == before)
      break;
  }
  return tags.AddTagData(kImportedName, bytes.data(), bytes.size()) != nullptr;
}

void clDSP_IDTagProcessing::ConvertArtToJpeg(NTag& tags) {
  XStr typeName;
  XStr description;
  for (int index = 1; index <= kMostPictures; ++index) {
    STInternalTag* picture = tags.GetAlbumArt(index, typeName, description);
    if (!picture)
      break;
    if (!IsPngData(picture->Data.data, picture->Data.size))
      continue;
    XMemBuffer copy(picture->Data);
    if (RecompressAlbumArt(copy, CXIMAGE_FORMAT_PNG, CXIMAGE_FORMAT_JPG) && copy.size > 0)
      picture->Data = std::move(copy);
  }
}

void clDSP_IDTagProcessing::LimitAlbumArt(NTag& tags, uint32_t maxPixels, uint64_t maxBytes, XStrList* warnings) {
  XStr typeName;
  XStr description;
  for (int index = 1; index <= kMostPictures; ++index) {
    STInternalTag* picture = tags.GetAlbumArt(index, typeName, description);
    if (!picture)
      break;
    // A picture over a limit that cannot be decoded (cut short, too large to decode, or
    // not an image at all) cannot be made smaller: it stays, and the user is told.
    bool undecodable = false;
    // The header tells the size; only a picture above the limit is decoded, which spares
    // decoding every cover of every conversion.
    const STPictureInfo header = picture->Data.size > 0 && picture->Data.size <= 0xFFFFFFFFull
                                     ? STPictureInfo(picture->Data.data, static_cast<size_t>(picture->Data.size))
                                     : STPictureInfo();
    if (header.TypeName && (header.Width > maxPixels || header.Height > maxPixels)) {
      CxImage image;
      image.SetDecodeTargetSide(maxPixels);
      const bool decoded = DecodePicture(picture->Data.data, picture->Data.size, CXIMAGE_FORMAT_UNKNOWN, image);
      undecodable = !decoded;
      if (decoded && (image.GetWidth() > maxPixels || image.GetHeight() > maxPixels)) {
        const uint32_t larger = image.GetWidth() > image.GetHeight() ? image.GetWidth() : image.GetHeight();
        const double scale = static_cast<double>(maxPixels) / static_cast<double>(larger == 0 ? 1 : larger);
        if (scale < 1.0) {
          double width = std::floor(image.GetWidth() * scale);
          double height = std::floor(image.GetHeight() * scale);
          width = width < 1.0 ? 1.0 : width;
          height = height < 1.0 ? 1.0 : height;
          image.SetMaxThreads();
          if (image.Resample2(static_cast<int32_t>(width), static_cast<int32_t>(height), CxImage::IM_BICUBIC2,
                              CxImage::OM_REPEAT))
            EncodeImageAsJpeg(image, picture->Data, 99);
        }
      }
    }
    picture = tags.GetAlbumArt(index, typeName, description);
    bool tooLarge = false;
    if (picture && !undecodable && picture->Data.size > maxBytes) {
      CxImage image;
      if (DecodePicture(picture->Data.data, picture->Data.size, CXIMAGE_FORMAT_UNKNOWN, image))
        tooLarge = !ShrinkToBytes(image, picture->Data, maxBytes);
      else
        undecodable = true;
    }
    // Not even the lowest JPEG quality fits the byte limit: the picture stays as it was,
    // and a file the user expected to stay small says why it did not.
    if (picture && tooLarge && warnings) {
      XStr line = XStr(L"Warning: picture ") + XStr2Number::Int64_Str(index);
      if (!typeName.IsEmpty())
        line += XStr(L" (") + typeName + L")";
      line += XStr(L" of ") + XStr2Number::Int64_Str(static_cast<int64_t>(picture->Data.size)) +
              L" bytes cannot be made as small as the limit of " +
              XStr2Number::Int64_Str(static_cast<int64_t>(maxBytes / 1024)) +
              L" KB (maxartkb), not even at the lowest JPEG quality; it was kept at its size.";
      warnings->Add(line);
    }
    if (picture && undecodable && warnings) {
      XStr line = XStr(L"Warning: picture ") + XStr2Number::Int64_Str(index);
      if (!typeName.IsEmpty())
        line += XStr(L" (") + typeName + L")";
      line += XStr(L" of ") + XStr2Number::Int64_Str(static_cast<int64_t>(picture->Data.size)) +
              L" bytes could not be decoded; it was kept at its full size, above the picture size limits.";
      warnings->Add(line);
    }
  }
}


bool clDSP_IDTagProcessing::ExportAlbumArt(NTag& tags, const XStr& pattern, const XStr& outFile) {
  XStr typeName;
  XStr description;
  const STInternalTag* picture = tags.GetAlbumArt(1, typeName, description);
  if (!picture || picture->Data.size <= 16)
    return false;
  const bool wantPng = XPath::GetExtension(pattern).Comparei(L".png") == 0;
  XMemBuffer bytes(picture->Data);
  if (bytes.size != picture->Data.size)
    return false;
  if (IsJpegData(bytes.data, bytes.size)) {
    if (wantPng)
      RecompressAlbumArt(bytes, CXIMAGE_FORMAT_JPG, CXIMAGE_FORMAT_PNG);
  } else if (IsPngData(bytes.data, bytes.size)) {
    if (!wantPng)
      RecompressAlbumArt(bytes, CXIMAGE_FORMAT_PNG, CXIMAGE_FORMAT_JPG);
  } else {
    return false;
  }

  NTag naming(tags);
  if (!naming.FindTag(L"artist"))
    naming.AddTag(L"artist", L"Unknown Artist");
  naming.AddTag(L"[filename]", XPath::GetFileNameNoExtension(outFile).p);
  XStrList extra;
  extra.Add(L"[filename]");
  // Cleaned component by component: the name may make folders below the output's
  // folder but never climb out of it.
  const XStr name = DynamicNaming::MakeSafeRelativePath(DynamicNaming::Expand(pattern, naming, &extra, true));
  if (name.IsEmpty())
    return false;
  XStr folder = XPath::FindLastSlash(outFile) > 0 ? XPath::GetFolder(outFile) : XStr(L"./");
  const XStr path = folder + name;
  const XStr pathFolder = XPath::GetFolder(path);
  if (!XPath::IsFolder(pathFolder) && !XPath::CreateFolder(pathFolder))
    return false;
  const int fd = open(XNativePath::Encode(path.p).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                      0644);
  if (fd < 0) {
    Information((XStr(L"Album art not exported to '") + path + L"': " + XPath::ErrnoText()).p);
    return false;
  }
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size) {
    const ssize_t n = write(fd, bytes.data + done, static_cast<size_t>(bytes.size - done));
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
  }
  ok = close(fd) == 0 && ok;
  return ok;
}
