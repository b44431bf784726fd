/*
 * Builds a file's list values once, in the constructor, and answers lookups from them afterwards.
 * The file's tags come first, then the media properties are merged in, then the formatted audio
 * texts and combined album texts are added. The order matters, since the combined texts read the
 * finished tags. Columns whose text sorts badly also get a number in mTagSort, which getValue
 * prefers when asked for a sort value.
 */
#include "app/shell/KVFileInfoColumns.h"

#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "sync/KVAudioProperties.h"
#include "tags/media/KVMediaFileInfo.h"
#include "tags/ui/KVTag.h"

namespace {

void Replace(NTag& tag, const wchar_t* name, const XStr& value) {
  // Deleting first keeps a value already read from the file from standing beside the new one.
  tag.DeleteTag(name);
  tag.AddTag(name, value.p);
}

// Joins the parts that are not empty with " - ".
XStr Combined(std::initializer_list<const XStr*> parts) {
  XStr text;
  for (const XStr* part : parts) {
    if (part->IsEmpty()) continue;
    if (!text.IsEmpty()) text += L" - ";
    text += part->p;
  }
  return text;
}

}  // namespace

KVFileInfoColumns::KVFileInfoColumns(const KVMediaFileInfo& info) {
  // A zero or negative length is stored as 0, which keeps the unsigned sort number from wrapping
  // to a huge value.
  mLengthMS = info.lengthMS() > 0 ? static_cast<uint64_t>(info.lengthMS()) : 0;
  const XStr& path = info.url();

  if (info.IDTags()) mTag.CopyFrom(*info.IDTags()->tag());
  NTag properties;
  if (info.MediaProps()) properties.CopyFrom(*info.MediaProps()->tag());
  mTag.MergeFrom(properties, false);

  Replace(mTag, L"Length", XFormat::Duration(static_cast<int64_t>(mLengthMS), 1));
  mTagSort["Length"] = mLengthMS;

  const STkVAudioInfo& audio = *info.AudioInfo();
  // The texts are formatted from the media properties alone, not from mTag, so the file's own tags
  // do not enter into them.
  AudioPropertyTexts texts = FormatAudioProperties(path, properties, audio);
  mTag.AddTag(L"Channels", texts.Channels.p);
  mTagSort["Channels"] = audio.WFXEx.Format.nChannels;
  mTag.AddTag(L"Sample Rate", texts.SampleRate.p);
  if (!texts.SampleSize.IsEmpty()) mTag.AddTag(L"Sample Size", texts.SampleSize.p);
  if (!texts.BitRate.IsEmpty()) {
    mTag.AddTag(L"Bit Rate", texts.BitRate.p);
    mTagSort["Bit Rate"] = audio.bps > 0 ? static_cast<uint64_t>(audio.bps) : 0;
  }
  mTag.AddTag(L"Compression", texts.Compression.p);
  mTag.AddTag(L"Original Size", texts.UncompressedSize.p);

  XStr albumArtist = mTag.GetTag(L"Album Artist");
  // The fallback serves only the combined text; the Album Artist column itself stays empty.
  if (albumArtist.IsEmpty()) albumArtist = mTag.GetTag(L"Artist");
  const XStr album = mTag.GetTag(L"Album");

  const XStr track = mTag.GetTagNumberPair(L"Track");
  mTag.DeleteTag(L"Track");
  if (!track.IsEmpty()) mTag.AddTag(L"Track", track.p);

  // A single-disc album sorts without a disc part: "1/1" and a bare "1" say nothing.
  XStr disc = mTag.GetTagNumberPair(L"Disc");
  int64_t discNumber = 0;
  int64_t discTotal = 0;
  NTag::ParseNumberPair(mTag.GetTag(L"Disc").p, discNumber, discTotal);
  // Only the total decides: 0 or 1 drops the disc part, 2 or more keeps it.
  if (discTotal <= 1) disc = XStr();

  const XStr compilation = mTag.ExtractTag(L"Compilation");
  mTag.AddTag(L"Compilation", XStr2Number::Str_Int64(compilation) != 0 ? L"Yes" : L"No");

  // Empty parts leave no separator behind: artist "A", album "B", no disc and track "03" give "A -
  // B - 03".
  mTag.AddTag(L"Album Artist - Album - Disc - Track", Combined({&albumArtist, &album, &disc, &track}).p);
  mTag.AddTag(L"Album - Disc - Track", Combined({&album, &disc, &track}).p);
}

// Null means no number is stored, which differs from a stored 0. The pointer stays valid as long
// as this object lives.
const uint64_t* KVFileInfoColumns::sortNumber(const std::string& column) const {
  auto it = mTagSort.find(column);
  return it == mTagSort.end() ? nullptr : &it->second;
}

std::string KVFileInfoColumns::getValue(const std::string& column, bool forSort) const {
  if (forSort) {
    // Padded to the 20 digits of the largest 64-bit number, so that the texts compare
    // as the numbers do.
    if (const uint64_t* number = sortNumber(column)) {
      std::string digits = std::to_string(*number);
      // A length of 185000 ms has 6 digits and gets 14 zeros in front. A 64-bit number never has
      // more than 20 digits, so the subtraction cannot wrap.
      return std::string(20 - digits.size(), '0') + digits;
    }
  }
  const XStr name = XStr::FromUTF8(column.c_str());
  XStr value = mTag.GetTag(name.p);
  if (KVTag::isFieldMultiVal(name.p)) value = KVTag::multiValToDisplay(value.p);
  return value.GetUTF8();
}
