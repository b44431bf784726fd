/*
 * Passes the user interface's edits on to the embedded NTag, after turning null texts into empty
 * ones or into no operation. The factories and copy() build a new object with its own collection,
 * so edits here do not reach the source.
 */
#include "tags/ui/KVMutableTag.h"

#include "foundation/containers/XMemBuffer.h"

KVTag::Ptr KVMutableTag::copy() const { return std::make_shared<KVMutableTag>(this); }

KVMutableTag::MutablePtr KVMutableTag::wrapNTag(const NTag* tag) {
  return std::make_shared<KVMutableTag>(tag);
}

KVMutableTag::MutablePtr KVMutableTag::tagWithTag(const KVTag* other) {
  return std::make_shared<KVMutableTag>(other);
}

KVMutableTag::MutablePtr KVMutableTag::mutableTagWithTag(const KVTag* other) {
  return std::make_shared<KVMutableTag>(other);
}

void KVMutableTag::addTag(const wchar_t* name, const wchar_t* value) {
  mTag.AddTag(name ? name : L"", value ? value : L"");
}

void KVMutableTag::addTag(const wchar_t* name, const void* bytes, size_t size) {
  // A null pointer counts as no bytes whatever size says, so the size never describes memory that
  // is not there.
  mTag.AddTagData(name ? name : L"", bytes, bytes ? size : 0);
}

void KVMutableTag::addTag(const wchar_t* name, const Bytes& data) {
  addTag(name, data.data(), data.size());
}

void KVMutableTag::fromRawData(const Bytes& rawData) { fromRawData(rawData.data(), rawData.size()); }

// Null or zero-length input empties the collection without reaching the parser.
void KVMutableTag::fromRawData(const void* bytes, size_t size) {
  if (!bytes || size == 0) {
    mTag.Tags.DeleteAll();
    return;
  }
  mTag.FromRawData(bytes, static_cast<int64_t>(size));
}

void KVMutableTag::setTagValue(const wchar_t* value, const wchar_t* name) {
  mTag.SetTag(name ? name : L"", value ? value : L"");
}

void KVMutableTag::setTagValueAt(const wchar_t* value, int64_t index) {
  STInternalTag* item = mTag.GetAt(index);
  if (!item) return;
  // An item carries either text or bytes after these setters: this one drops the data, and
  // setTagBytes empties the value first.
  item->Data.Free();
  item->Value = value ? value : L"";
}

void KVMutableTag::setTagData(const Bytes& data, int64_t index) {
  setTagBytes(data.data(), data.size(), index);
}

void KVMutableTag::setTagBytes(const void* bytes, size_t size, int64_t index) {
  STInternalTag* item = mTag.GetAt(index);
  if (!item) return;
  item->Value = L"";
  if (bytes && size)
    item->Data.Set(bytes, size);
  else
    item->Data.Free();
}

void KVMutableTag::mergeFromTag(const KVTag* other) {
  if (other) mTag.MergeFrom(*other->tag(), false);
}

// On a name both collections hold, the other's value wins here, while mergeFromTag keeps this
// one's.
void KVMutableTag::overwriteFromTag(const KVTag* other) {
  if (other) mTag.MergeFrom(*other->tag(), true);
}

void KVMutableTag::removeAllTags() { mTag.Tags.DeleteAll(); }

void KVMutableTag::removeTagByName(const wchar_t* name) {
  if (name) mTag.DeleteTag(name);
}
