#pragma once

#include <cstdint>
#include <new>

#include "foundation/containers/XList.h"

// An owning list of heap objects. ActiveObj points at the object last created (or
// found by a caller) and never owns it.
template <class T>
class XObjNoName {
 public:
  XObjNoName() : ActiveObj(nullptr) {}
  XObjNoName(const XObjNoName&) = delete;
  XObjNoName& operator=(const XObjNoName&) = delete;
  ~XObjNoName() { DeleteAll(); }

  int64_t Count() const { return lstObjs.Count(); }
  // The object at index, or null when the index is out of range.
  T* GetAt(int64_t index) const { return static_cast<T*>(lstObjs.GetAt(index)); }

  // A new object (value-initialised, so plain records start zeroed, when zeroFill is
  // set), made ActiveObj and inserted at index (-1 appends). Null when memory ran out.
  T* AddNew(bool zeroFill = true, int64_t index = -1) {
    T* obj = zeroFill ? new (std::nothrow) T() : new (std::nothrow) T;
    if (!obj) return nullptr;
    if (lstObjs.InsertAt(index, obj) < 0) {
      delete obj;
      return nullptr;
    }
    ActiveObj = obj;
    return obj;
  }

  // An index outside 0..Count()-1 does nothing.
  void Delete(int64_t index) {
    T* obj = GetAt(index);
    if (index < 0 || index >= Count()) return;
    if (ActiveObj == obj) ActiveObj = nullptr;
    delete obj;
    lstObjs.RemoveAt(index);
  }

  void DeleteAll() {
    for (int64_t i = 0; i < lstObjs.Count(); ++i) delete static_cast<T*>(lstObjs.GetAt(i));
    lstObjs.RemoveAll();
    ActiveObj = nullptr;
  }

  XList lstObjs;
  T* ActiveObj;
};
