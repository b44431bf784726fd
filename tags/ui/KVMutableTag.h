#pragma once

#include "tags/ui/KVTag.h"

// A tag collection the user-interface layer may change.
class KVMutableTag : public KVTag {
public:
  using MutablePtr = std::shared_ptr<KVMutableTag>;
  using KVTag::KVTag;

  // A KVMutableTag with a copy of the collection.
  Ptr copy() const override;

  static MutablePtr wrapNTag(const NTag* tag);
  static MutablePtr tagWithTag(const KVTag* other);
  static MutablePtr mutableTagWithTag(const KVTag* other);

  // Appends an item.
  void addTag(const wchar_t* name, const wchar_t* value);
  void addTag(const wchar_t* name, const void* bytes, size_t size);
  void addTag(const wchar_t* name, const Bytes& data);
  // Replaces the collection by the one read from a UTF-16 raw blob.
  void fromRawData(const Bytes& rawData);
  void fromRawData(const void* bytes, size_t size);
  // Sets the value of the first item of that name, or appends name = value.
  void setTagValue(const wchar_t* value, const wchar_t* name);
  // The item at the index loses its data and takes the value; an index out of range
  // does nothing.
  void setTagValueAt(const wchar_t* value, int64_t index);
  // The item at the index gets an empty value and a copy of the bytes as its data.
  void setTagData(const Bytes& data, int64_t index);
  void setTagBytes(const void* bytes, size_t size, int64_t index);
  // Merges the other collection in without / with overwriting; null does nothing.
  void mergeFromTag(const KVTag* other);
  void overwriteFromTag(const KVTag* other);
  void removeAllTags();
  // Deletes every item of that name.
  void removeTagByName(const wchar_t* name);
};
