/*
 * Fills a record of one audio file by a single pass through its decoder module, or builds one by
 * hand for a CD track or for tags already held. The factories that read a file end in
 * readAudioInfo, which loads the decoder, opens the file once for format, tags and properties,
 * copies the answers and destroys the instance. The other factories start from empty() and replace
 * only what they were given, so a field they leave alone keeps its constructor value.
 */
#include "tags/media/KVMediaFileInfo.h"

#include <cstring>
#include <ctime>
#include <exception>

#include "engine/ModuleRegistry.h"
#include "engine/clkVDecoder.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/AppLog.h"

namespace {

// The PCM sub-format of a WAVE extensible record: 00000001-0000-0010-8000-00AA00389B71.
const uint8_t kPCMSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Bytes of one CD frame (1/75 s of 16-bit stereo at 44.1 kHz).
constexpr uint64_t kCDFrameBytes = 2352;

// The module's second "Decodes" text for the file's extension (with its dot, A-Z
// case ignored); empty when it lists none.
XStr FormatNameFor(clkVDecoder& decoder, const XStr& extension) {
  // Entries are asked for by rising index until Get refuses one; MaxListedExtensions ends the loop
  // for a module that never refuses. An entry without a first text is skipped, not taken as the
  // end.
  for (int index = 0; index < ModuleRegistry::MaxListedExtensions; ++index) {
    STModuleValue value{};
    value.Index = index;
    if (!decoder.Get(L"Decodes", &value)) break;
    if (value.Text1 && XStr::CompareStatic(value.Text1, extension.p, 0, true) == 0)
      return XStr(value.Text2 ? value.Text2 : L"");
  }
  return XStr();
}

}  // namespace

// Built from whole seconds, so the result is always a multiple of 10,000,000 ticks.
uint64_t KVMediaFileInfo::fileTimeNow() { return fileTimeFromUnixSeconds(static_cast<int64_t>(std::time(nullptr))); }

// Both objects exist from the start, so code working on a new record, such as
// cddaInfoWithLengthFrames, can call tag() without a null test.
KVMediaFileInfo::KVMediaFileInfo() : mIDTags(std::make_shared<KVTag>()), mAudioProps(std::make_shared<KVTag>()) {}

KVMediaFileInfo::Ptr KVMediaFileInfo::readFromFile(const XStr& path) {
  auto info = std::make_shared<KVMediaFileInfo>();
  if (!info->initWithFile(path)) return nullptr;
  return info;
}

KVMediaFileInfo::Ptr KVMediaFileInfo::infoForFile(const XStr& path) {
  Ptr info = readFromFile(path);
  return info ? info : empty();
}

KVMediaFileInfo::Ptr KVMediaFileInfo::readLiteInfoFromFile(const XStr& path) {
  Ptr info = readFromFile(path);
  if (!info) return empty();
  if (info->mIDTags) {
    info->mIDTags->tag()->DeleteHiddenTags(0);
    info->mIDTags->tag()->DeleteBinaryTags();
  }
  return info;
}

KVMediaFileInfo::Ptr KVMediaFileInfo::empty() { return std::make_shared<KVMediaFileInfo>(); }

KVMediaFileInfo::Ptr KVMediaFileInfo::infoWithIDTag(KVTag::Ptr tags, KVTag::Ptr props, const XStr& path) {
  Ptr info = empty();
  // A null argument replaces the empty object with null, which is why copy() and the value getters
  // test the pointers.
  info->mIDTags = std::move(tags);
  info->mAudioProps = std::move(props);
  info->mURL = path;
  return info;
}

KVMediaFileInfo::Ptr KVMediaFileInfo::infoWithIDTag(KVTag::Ptr tags, const XStr& path) {
  Ptr info = empty();
  info->mIDTags = std::move(tags);
  info->mURL = path;
  return info;
}

KVMediaFileInfo::Ptr KVMediaFileInfo::cddaInfoWithLengthFrames(uint64_t frames, const KVTag* tags) {
  Ptr info = empty();
  if (tags) info->mIDTags = tags->copy();

  tWAVEFORMATEXTENSIBLE& format = info->mAudioInfo.WFXEx;
  std::memset(&format, 0, sizeof(format));
  // 0xFFFE marks the extensible format, where the SubFormat copied below, not this tag, says that
  // the samples are PCM.
  format.Format.wFormatTag = 0xFFFE;
  format.Format.nChannels = 2;
  format.Format.nSamplesPerSec = 44100;
  // 44100 samples of 4 bytes (two channels of 16 bits) make 176400 bytes a second.
  format.Format.nAvgBytesPerSec = 176400;
  format.Format.nBlockAlign = 4;
  format.Format.wBitsPerSample = 16;
  format.Format.cbSize = 0;
  format.Samples.wValidBitsPerSample = 0;
  format.dwChannelMask = 3;
  std::memcpy(&format.SubFormat, kPCMSubFormat, sizeof(kPCMSubFormat));
  info->mAudioInfo.bps = 176400 * 8;
  // Multiplying first keeps the precision: 100 frames give 100000 / 75 = 1333 ms, while 1000 / 75
  // cut to 13 first would give 1300.
  info->mAudioInfo.Lengthmsec = static_cast<int64_t>(frames * 1000 / 75);
  // 75 frames make 75 * 2352 = 176400 bytes, which agrees with the byte rate set above.
  info->mAudioInfo.FileSize = static_cast<int64_t>(frames * kCDFrameBytes);

  info->mAudioProps->tag()->AddTag(L"codec", L"CDDA");
  return info;
}

bool KVMediaFileInfo::initWithFile(const XStr& path) {
  mURL = path;
  return readInfoInternal();
}

bool KVMediaFileInfo::readInfoInternal() {
  // Taken before the file is opened, so a change made during the read shows up later as a time
  // different from the one kept.
  mLastModified = XPath::GetModifiedTime(mURL);
  return readAudioInfo();
}

bool KVMediaFileInfo::readAudioInfo() {
  const STNStdReport silent{};
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(mURL.p, decoder, silent)) return false;

  STDecoderOpen request{};
  request.FileName = mURL.p;
  request.Flags = STDecoderOpen::FillAudioInfo | STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;
  // An exception from the module ends here as a plain failure, so callers only have to test the
  // result.
  try {
    if (!decoder.Open(&request)) return false;
  } catch (const std::exception& e) {
    AppLog::WriteF(L"C++ Exception while opening decoder: %s\n", XStr(e.what(), true));
    return false;
  }

  // Reached only after a successful Open; a failed one leaves the record's format, tags and
  // properties as they were.
  mAudioInfo = request.AudioInfo;
  // The blobs belong to the module: copy them before it goes. (The request is packed:
  // its fields are read into locals, never bound to references.)
  const void* tags = request.Tags;
  const size_t tagsSize = request.TagsSize;
  const void* props = request.Properties;
  const size_t propsSize = request.PropertiesSize;
  // Without a blob the present object stays, which in a new record is the empty one from the
  // constructor.
  if (tags && tagsSize) mIDTags = std::make_shared<KVTag>(tags, tagsSize);
  if (props && propsSize) mAudioProps = std::make_shared<KVTag>(props, propsSize);
  // Asks the module itself, so it has to come before DestroyInstance.
  mFormatName = FormatNameFor(decoder, XPath::GetExtension(mURL));
  decoder.DestroyInstance();
  return true;
}

KVMediaFileInfo::Ptr KVMediaFileInfo::copy() const {
  Ptr other = empty();
  other->mURL = mURL;
  other->mFormatName = mFormatName;
  // A null source leaves the empty object made by empty(), so the copy has tags even where the
  // original has none.
  if (mIDTags) other->mIDTags = mIDTags->copy();
  if (mAudioProps) other->mAudioProps = mAudioProps->copy();
  other->mAudioInfo = mAudioInfo;
  other->mLastModified = mLastModified;
  // Cleared whatever the source says: the copy owns its tags.
  other->mIDTagsReadOnly = false;
  return other;
}

std::optional<XStr> KVMediaFileInfo::getIDTagValueOf(const wchar_t* name) const {
  return mIDTags ? mIDTags->getTagString(name) : std::nullopt;
}

std::optional<XStr> KVMediaFileInfo::getAudioPropsValueOf(const wchar_t* name) const {
  return mAudioProps ? mAudioProps->getTagString(name) : std::nullopt;
}
