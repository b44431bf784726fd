#include "formats/riff/clEmbeddedID3v2.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/files/XFile.h"
#include "foundation/files/XTempFile.h"
#include "tags/NTag.h"
#include "tags/id3v2/TagID3v2.h"

namespace {

// The header of an ID3v2 tag; a tag of this length holds no frame.
constexpr uint64_t kHeaderSize = 10;
// The largest tag the format can state (a 28-bit size, header and footer).
constexpr uint64_t kMaxTagSize = 0x0FFFFFFFull + 20;

bool WriteScratch(XTempFile& scratch, const uint8_t* bytes, uint64_t count) {
  XFile file;
  if (!file.Open(scratch.Path.p, XFile::kRead | XFile::kWrite, XFile::kOpenExisting)) return false;
  uint64_t done = 0;
  while (done < count) {
    const uint32_t piece = static_cast<uint32_t>(count - done > 0x10000000 ? 0x10000000 : count - done);
    if (!file.Write(bytes + done, piece, XFile::kFromCurrent)) return false;
    done += piece;
  }
  return true;
}

}  // namespace

bool clEmbeddedID3v2::ReadBytes(int fd, uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
  out.clear();
  if (fd < 0 || count > kMaxTagSize) return false;
  out.resize(static_cast<size_t>(count));
  uint64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out.data() + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) XFile::NoteReadFailure();
    if (n <= 0) {
      out.clear();
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t clEmbeddedID3v2::MeasuredSize(int fd, uint64_t dataPosition) {
  if (dataPosition > static_cast<uint64_t>(INT64_MAX)) return 0;
  TagID3v2 tag(fd, static_cast<int64_t>(dataPosition));
  return tag.GetTagSize();
}

bool clEmbeddedID3v2::Read(int fd, uint64_t dataPosition, uint64_t declaredSize, uint64_t insideSize,
                           const STID3v2Overrides& overrides, bool addVersion, NTag& tags) {
  tags.Tags.DeleteAll();
  if (insideSize > declaredSize) insideSize = declaredSize;
  const uint64_t measured = MeasuredSize(fd, dataPosition);
  if (measured == 0 || measured > declaredSize) return false;

  if (measured <= insideSize) {
    TagID3v2 tag(fd, static_cast<int64_t>(dataPosition));
    TagID3v2::ApplyOverrideOptions(tag, overrides);
    tag.ReadTags(tags, addVersion);
    return true;
  }

  // The container ends (or the file was cut) inside the tag: only the bytes that lie
  // inside are handed to the reader, which keeps the frames before the cut. Reading on
  // into whatever follows would take another chunk's bytes, or stray bytes behind the
  // container, for frames.
  std::vector<uint8_t> inside;
  if (!ReadBytes(fd, dataPosition, insideSize, inside)) return false;
  XTempFile scratch("id3", ".tag");
  if (scratch.Path.IsEmpty() || !WriteScratch(scratch, inside.data(), inside.size())) return false;
  TagID3v2 tag(scratch.Path.p, false, 0);
  TagID3v2::ApplyOverrideOptions(tag, overrides);
  tag.ReadTags(tags, addVersion);
  return true;
}

bool clEmbeddedID3v2::Render(const NTag& tags, bool deleteNamed, const uint8_t* oldTag, uint64_t oldSize,
                             const STID3v2Overrides& overrides, uint32_t alignment, const wchar_t* const* options,
                             std::vector<uint8_t>& out) {
  out.clear();
  // The writer works on a file: a scratch file holds the old tag, or ten zero bytes where
  // there is none (no tag then starts at its beginning), and the new tag is taken from
  // its start afterwards.
  static const uint8_t kNoTag[kHeaderSize] = {};
  if (oldTag == nullptr || oldSize == 0) {
    oldTag = kNoTag;
    oldSize = kHeaderSize;
  }
  XTempFile scratch("id3", ".wav");
  if (scratch.Path.IsEmpty() || !WriteScratch(scratch, oldTag, oldSize)) return false;
  TagID3v2 tag(scratch.Path.p, true, 0);
  tag.SizeAlignment = alignment;
  TagID3v2::ApplyOverrideOptions(tag, overrides);
  for (const wchar_t* const* option = options; option && *option; ++option) tag.SetOption(*option);
  if (!tag.WriteTags(tags, deleteNamed)) return false;

  uint64_t length = tag.GetTagSize();
  if (length == 0) return false;
  if (alignment == 2 && (length & 1)) ++length;
  if (length <= kHeaderSize) return true;
  XFile file;
  if (!file.Open(scratch.Path.p, XFile::kRead, XFile::kOpenExisting)) return false;
  return ReadBytes(file.Fd, 0, length, out);
}
