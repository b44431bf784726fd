#pragma once

#include <cstdint>
#include <new>

#include "foundation/containers/XList.h"
#include "foundation/containers/XStrList.h"

// An owning list of heap objects with a parallel list of names (one per object, by
// index; names may repeat). ActiveObj points at the object last created or found and
// never owns it.
template <class T>
class XObj {
 public:
  XObj() : ActiveObj(nullptr) {}
  XObj(const XObj&) = delete;
  XObj& operator=(const XObj&) = delete;
  ~XObj() { DeleteAll(); }

  int64_t Count() const { return lstObjs.Count(); }
  // The object at index, or null when the index is out of range.
  T* GetAt(int64_t index) const { return static_cast<T*>(lstObjs.GetAt(index)); }
  // The name of the object at index; the empty text when out of range.
  const wchar_t* GetName(int64_t index) const { return lstObjNames.GetText(index); }

  // A new object (value-initialised, so plain records start zeroed, when zeroFill is
  // set), made ActiveObj and inserted with its name (null counts as empty) at index
  // (-1 appends). Null when memory ran out.
  T* AddNew(const wchar_t* name = nullptr, bool zeroFill = true, int64_t index = -1) {
    T* obj = zeroFill ? new (std::nothrow) T() : new (std::nothrow) T;
    if (!obj) return nullptr;
    const int64_t at = lstObjs.InsertAt(index, obj);
    if (at < 0) {
      delete obj;
      return nullptr;
    }
    // The name goes to the same index as the object, so both lists stay parallel.
    if (lstObjNames.Insert(at, name ? name : L"") < 0) {
      lstObjs.RemoveAt(at);
      delete obj;
      return nullptr;
    }
    ActiveObj = obj;
    return obj;
  }

  // An index outside 0..Count()-1 does nothing.
  void Delete(int64_t index) {
    if (index < 0 || index >= Count()) return;
    T* obj = GetAt(index);
    if (ActiveObj == obj) ActiveObj = nullptr;
    delete obj;
    lstObjs.RemoveAt(index);
    lstObjNames.Delete(index);
  }

  void DeleteAll() {
    for (int64_t i = 0; i < lstObjs.Count(); ++i) delete static_cast<T*>(lstObjs.GetAt(i));
    lstObjs.RemoveAll();
    lstObjNames.RemoveAll();
    ActiveObj = nullptr;
  }

  // The index of the first object with that name, or -1.
  int64_t IndexOf(const wchar_t* name, bool ignoreCase = false) const {
    return lstObjNames.IndexOf(name ? name : L"", ignoreCase);
  }

  // The first object with that name (case-sensitive unless asked), made ActiveObj;
  // null (and ActiveObj null) when there is none.
  T* Find(const wchar_t* name, bool ignoreCase = false) {
    ActiveObj = GetAt(IndexOf(name, ignoreCase));
    return ActiveObj;
  }

  XList lstObjs;
  XStrList lstObjNames;
  T* ActiveObj;
};
