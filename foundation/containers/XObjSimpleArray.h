#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/containers/XMemBuffer.h"

// Small plain records packed back to back in one growable byte buffer; the record
// count is the used byte size divided by the record size. Growing moves the records,
// so pointers to them are valid only until the next AddNew.
template <class T>
class XObjSimpleArray {
  static_assert(std::is_trivially_copyable_v<T>, "records are moved as raw bytes");

 public:
  XObjSimpleArray() : ActiveObj(nullptr) {}
  XObjSimpleArray(const XObjSimpleArray&) = delete;
  XObjSimpleArray& operator=(const XObjSimpleArray&) = delete;

  int64_t Count() const { return static_cast<int64_t>(Buffer.used / sizeof(T)); }
  // The record at index, or null when out of range.
  T* GetAt(int64_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return reinterpret_cast<T*>(Buffer.data) + index;
  }
  T* Data() const { return reinterpret_cast<T*>(Buffer.data); }

  // Appends a record (zeroed when asked), made ActiveObj. Null when memory ran out.
  T* AddNew(bool zeroFill = true) {
    constexpr uint64_t record = sizeof(T);
    if (Buffer.used / record >= Buffer.size / record) {
      // The first block is 64 bytes (or one record when records are larger); later
      // blocks double, cut to whole records.
      uint64_t newSize = Buffer.size < record ? (record > 64 ? record : 64) : (Buffer.size * 2) / record * record;
      if (!Buffer.Alloc(newSize, true, false, 0, false)) {
        ActiveObj = nullptr;
        return nullptr;
      }
    }
    const uint64_t offset = Buffer.used / record * record;
    T* obj = reinterpret_cast<T*>(Buffer.data + offset);
    Buffer.used = offset + record <= Buffer.size ? offset + record : Buffer.size;
    if (zeroFill) std::memset(static_cast<void*>(obj), 0, record);
    ActiveObj = obj;
    return obj;
  }

  // Drops every record and the storage.
  void DeleteAll() {
    Buffer.Free();
    ActiveObj = nullptr;
  }

  XMemBuffer Buffer;
  T* ActiveObj;
};
