/*
 * Holds its own copy of a tag collection and answers questions about it by index or by name with
 * copied texts and bytes, which stay valid when the collection changes later. Operations that
 * derive a collection copy this one first and edit the copy. combineTags folds several collections
 * into one through an index of lower-cased names. Values with several parts are stored with
 * carriage returns between them, which getTagStrings splits and the display helpers turn into
 * semicolons and back.
 */
#include "tags/ui/KVTag.h"

#include <cstring>
#include <map>

#include "foundation/containers/XMemBuffer.h"
#include "tags/ui/KVLocalizedText.h"

namespace {

constexpr const wchar_t* kAlbumArtPrefix = L"_albumart_";

bool SameData(const XMemBuffer& a, const XMemBuffer& b) {
  if (a.size != b.size) return false;
  // The size test comes first so that memcmp is not called for empty buffers, whose pointers may
  // be null.
  return a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0;
}

void TakeMarker(STInternalTag& item, const wchar_t* marker) {
  item.Data.Free();
  item.Value = marker;
}

bool StartsWith(const XStr& text, const wchar_t* prefix) {
  return XStr::CompareStatic(text.p, prefix, -1, false) == 0;
}

}  // namespace

KVTag::KVTag() = default;

KVTag::KVTag(const NTag* tag) {
  if (tag) mTag.CopyFrom(*tag);
}

KVTag::KVTag(const KVTag* other) {
  if (other) mTag.CopyFrom(other->mTag);
}

KVTag::KVTag(const void* bytes, size_t length) {
  if (bytes && length) mTag.FromRawData(bytes, static_cast<int64_t>(length));
}

KVTag::KVTag(const Bytes& rawData) : KVTag(rawData.data(), rawData.size()) {}

KVTag::~KVTag() = default;

KVTag::Ptr KVTag::copy() const { return std::make_shared<KVTag>(this); }

KVTag::Bytes KVTag::toRawData() const {
  XMemBuffer blob;
  if (!mTag.ToRawData(blob)) return {};
  return Bytes(blob.data, blob.data + blob.size);
}

XStr KVTag::debug() const { return mTag.ToText(); }

XStr KVTag::tagNameAt(int64_t index) const {
  const STInternalTag* item = mTag.GetAt(index);
  return item ? item->Name : XStr();
}

XStr KVTag::tagValueAt(int64_t index) const {
  const STInternalTag* item = mTag.GetAt(index);
  return item ? item->Value : XStr();
}

KVTag::Bytes KVTag::tagDataAt(int64_t index) const {
  const STInternalTag* item = mTag.GetAt(index);
  if (!item || item->Data.size == 0) return {};
  return Bytes(item->Data.data, item->Data.data + item->Data.size);
}

// The name alone decides: an item that holds bytes under a name without the underscore gives
// false.
bool KVTag::isTagBinary(int64_t index) const {
  const STInternalTag* item = mTag.GetAt(index);
  return item && item->Name.p[0] == L'_';
}

XStr KVTag::getTagString(const wchar_t* name, const wchar_t* defaultValue) const {
  std::optional<XStr> value = getTagString(name);
  if (value) return *value;
  return XStr(defaultValue ? defaultValue : L"");
}

// An item with an empty value still gives a text, an empty one; only a null name or a missing item
// gives nothing.
std::optional<XStr> KVTag::getTagString(const wchar_t* name) const {
  if (!name) return std::nullopt;
  const STInternalTag* item = mTag.FindTag(name);
  if (!item) return std::nullopt;
  return item->Value;
}

std::optional<std::vector<XStr>> KVTag::getTagStrings(const wchar_t* name) const {
  std::optional<XStr> value = getTagString(name);
  if (!value) return std::nullopt;
  std::vector<XStr> pieces;
  XStr rest = *value;
  for (;;) {
    // FindChar counts from 1 and gives 0 for no match. For "A\rB" it gives 2, so Left(1) is "A"
    // and Mid(3) is "B". The rest is added after the loop, so an empty value gives one empty piece
    // and a trailing carriage return an empty last one.
    const int at = rest.FindChar(L'\r');
    if (at == 0) break;
    pieces.push_back(rest.Left(at - 1));
    rest = rest.Mid(at + 1);
  }
  pieces.push_back(rest);
  return pieces;
}

std::set<std::wstring> KVTag::elemNameSet() const {
  std::set<std::wstring> names;
  for (int64_t i = 0; i < mTag.Count(); ++i)
    names.insert(KVLocalizedText::lowercase(mTag.GetAt(i)->Name.p).p);
  return names;
}

KVTag::Ptr KVTag::tagCombinedWith(const KVTag* other) const {
  auto combined = std::make_shared<KVTag>(this);
  if (other) combined->mTag.MergeFrom(other->mTag, false);
  return combined;
}

KVTag::Ptr KVTag::subsetTextOnly() const {
  auto subset = std::make_shared<KVTag>(this);
  // Without a keep flag, pictures are removed along with the other hidden items.
  subset->mTag.DeleteHiddenTags(0);
  return subset;
}

KVTag::Ptr KVTag::subsetAlbumArtOnly() const {
  auto subset = std::make_shared<KVTag>();
  for (int64_t i = 0; i < mTag.Count(); ++i) {
    const STInternalTag* item = mTag.GetAt(i);
    if (XStr::CompareStatic(item->Name.p, kAlbumArtPrefix, -1, true) == 0)
      subset->mTag.AddTagItem(*item);
  }
  return subset;
}

KVTag::Ptr KVTag::wrapNTag(const NTag* tag) { return std::make_shared<KVTag>(tag); }

KVTag::Ptr KVTag::tagWithTag(const KVTag* other) { return std::make_shared<KVTag>(other); }

bool KVTag::elemIsAlbumArt(const wchar_t* name) {
  return name && StartsWith(KVLocalizedText::lowercase(name), kAlbumArtPrefix);
}

KVTag::Ptr KVTag::combineTags(const std::vector<Ptr>& tags) {
  return combineTags(tags, strDifferent().p);
}

// Starts from a copy of the first tag and folds in the others one by one. With {Artist=X,
// Year=1999} and {Artist=X, Year=2000, Genre=Rock}, Artist keeps X, Year differs and takes the
// marker, and Genre is appended with the marker because the first tag lacks it.
KVTag::Ptr KVTag::combineTags(const std::vector<Ptr>& tags, const wchar_t* marker) {
  if (tags.empty()) return nullptr;
  if (tags.size() == 1) return tags.front();
  if (!marker) marker = L"";

  // A null first entry gives an empty start, so the names of the later tags all enter with the
  // marker.
  auto result = std::make_shared<KVTag>(tags.front().get());
  NTag& combined = result->mTag;
  // Lower-cased name to the index of its item in the result; a name held twice maps
  // to its later item.
  std::map<std::wstring, int64_t> indexOf;
  for (int64_t i = 0; i < combined.Count(); ++i)
    indexOf[KVLocalizedText::lowercase(combined.GetAt(i)->Name.p).p] = i;

  for (size_t t = 1; t < tags.size(); ++t) {
    // Records which items of the result the current tag also has. It must grow with each appended
    // item, since its indices are those of the result.
    std::vector<bool> present(static_cast<size_t>(combined.Count()), false);
    if (const KVTag* other = tags[t].get()) {
      for (int64_t j = 0; j < other->mTag.Count(); ++j) {
        const STInternalTag* item = other->mTag.GetAt(j);
        const std::wstring key = KVLocalizedText::lowercase(item->Name.p).p;
        int64_t index;
        const auto found = indexOf.find(key);
        if (found != indexOf.end()) {
          index = found->second;
          STInternalTag* mine = combined.GetAt(index);
          if (!(mine->Value == item->Value) || !SameData(mine->Data, item->Data))
            TakeMarker(*mine, marker);
        } else {
          combined.AddTag(item->Name.p, marker);
          index = combined.Count() - 1;
          indexOf[key] = index;
          present.resize(static_cast<size_t>(combined.Count()), false);
        }
        present[static_cast<size_t>(index)] = true;
      }
    }
    // Items the current tag did not name lose their value here; for a null entry that is every
    // item.
    for (int64_t i = 0; i < combined.Count(); ++i)
      if (!present[static_cast<size_t>(i)]) TakeMarker(*combined.GetAt(i), marker);
  }
  return result;
}

// "title" and "album" must match whole, so "Album Artist" stays a field with several values, while
// "lyrics" and "comment" count anywhere in the name.
bool KVTag::isFieldMultiVal(const wchar_t* name) {
  const XStr lower = KVLocalizedText::lowercase(name ? name : L"");
  if (lower.Find(L"lyrics") || lower.Find(L"comment")) return false;
  return !(lower == L"title" || lower == L"album");
}

XStr KVTag::multiValToDisplay(const wchar_t* text) {
  XStr display(text ? text : L"");
  // The pair goes first so that "A\r\nB" gives "A; B"; replacing the single characters first would
  // give "A; ; B".
  display.Replace(L"\r\n", L"; ");
  display.Replace(L"\r", L"; ");
  display.Replace(L"\n", L"; ");
  return display;
}

XStr KVTag::multiValFromDisplay(const wchar_t* text) {
  XStr value(text ? text : L"");
  // The longer separator goes first: "A; B;C" gives three clean pieces, while replacing ";" first
  // would leave a space before B.
  value.Replace(L"; ", L"\r");
  value.Replace(L";", L"\r");
  return value;
}

std::optional<XStr> KVTag::unknownValFor(const wchar_t* name) {
  const XStr lower = KVLocalizedText::lowercase(name ? name : L"");
  if (lower == L"artist") return XStr(L"unknown artist");
  if (lower == L"title") return XStr(L"unknown title");
  if (lower == L"album") return XStr(L"unknown album");
  return std::nullopt;
}
