#pragma once

#include <cstdint>

#include "foundation/containers/XList.h"
#include "foundation/containers/XObjNoName.h"

// An owning list of elements plus a separate index array (SortedArray) kept in the
// order of Compare. Sorting moves only the indices, so element addresses handed out
// earlier stay valid.
template <class T>
class XBinarySortList {
 public:
  XBinarySortList() = default;
  XBinarySortList(const XBinarySortList&) = delete;
  XBinarySortList& operator=(const XBinarySortList&) = delete;

  // Negative, 0 or positive as element sorts before, equal to or after key.
  virtual int Compare(const T* element, const T* key) const = 0;
  virtual ~XBinarySortList() = default;

  int64_t Count() const { return lstObjs.Count(); }
  // Elements in the order they were added (null when out of range).
  T* GetAt(int64_t index) const { return lstObjs.GetAt(index); }
  // The element at a position of SortedArray (null when out of range).
  T* GetSorted(int64_t position) const {
    if (position < 0 || position >= SortedArray.Count()) return nullptr;
    return lstObjs.GetAt(SortedArray.GetIntAt(position));
  }
  T* ActiveObj() const { return lstObjs.ActiveObj; }

  // Appends a new element for the caller to fill and its index to the end of
  // SortedArray. Call Sort (or PlaceLast) once the element is filled.
  T* AddNew() {
    const int64_t index = lstObjs.Count();
    if (SortedArray.AddInt(index) < 0) return nullptr;
    T* obj = lstObjs.AddNew(true, -1);
    if (!obj) SortedArray.RemoveAt(SortedArray.Count() - 1);
    return obj;
  }

  // Rebuilds SortedArray as 0..n-1 and sorts it by Compare.
  void Sort() {
    const int64_t n = lstObjs.Count();
    SortedArray.RemoveAll();
    SortedArray.SetAllocAmount(n);
    for (int64_t i = 0; i < n; ++i)
      if (SortedArray.AddInt(i) < 0) return;
    SortedArray.Sort(&XBinarySortList::LessByIndex, this);
  }

  // Bisection over SortedArray: the position of an element equal to key, or -1.
  int64_t FindSorted(const T* key) {
    int64_t lo = 0;
    int64_t hi = SortedArray.Count() - 1;
    while (lo <= hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      T* element = lstObjs.GetAt(SortedArray.GetIntAt(mid));
      lstObjs.ActiveObj = element;
      if (!element) return -1;
      const int c = Compare(element, key);
      if (c < 0)
        lo = mid + 1;
      else if (c > 0)
        hi = mid - 1;
      else
        return mid;
    }
    return -1;
  }

  // The first position behind every element that compares equal to (or before) key.
  int64_t UpperBound(const T* key) const { return UpperBoundIn(key, SortedArray.Count()); }

  // Moves the last entry of SortedArray (the element just added) to its sorted
  // place, behind all elements equal to it.
  void PlaceLast() {
    const int64_t n = SortedArray.Count();
    if (n < 2) return;
    XList::Slot last = SortedArray.GetAt(n - 1);
    const T* element = lstObjs.GetAt(reinterpret_cast<intptr_t>(last));
    if (!element) return;
    const int64_t position = UpperBoundIn(element, n - 1);
    SortedArray.RemoveAt(n - 1);
    SortedArray.InsertAt(position, last);
  }

  // Deletes the element at a sorted position; indices above it move down by one.
  // A position out of range does nothing.
  void RemoveSortedAt(int64_t position) {
    if (position < 0 || position >= SortedArray.Count()) return;
    const int64_t index = SortedArray.GetIntAt(position);
    SortedArray.RemoveAt(position);
    for (int64_t i = 0; i < SortedArray.Count(); ++i) {
      const int64_t other = SortedArray.GetIntAt(i);
      if (other > index) SortedArray.SetAt(i, reinterpret_cast<XList::Slot>(static_cast<intptr_t>(other - 1)));
    }
    lstObjs.Delete(index);
  }

  void DeleteAll() {
    lstObjs.DeleteAll();
    SortedArray.RemoveAll();
  }

  XObjNoName<T> lstObjs;
  XList SortedArray;

 private:
  static bool LessByIndex(XList::Slot a, XList::Slot b, void* user) {
    const auto* self = static_cast<const XBinarySortList*>(user);
    const T* ea = self->lstObjs.GetAt(reinterpret_cast<intptr_t>(a));
    const T* eb = self->lstObjs.GetAt(reinterpret_cast<intptr_t>(b));
    if (!ea || !eb) return false;
    return self->Compare(ea, eb) < 0;
  }

  int64_t UpperBoundIn(const T* key, int64_t count) const {
    int64_t lo = 0;
    int64_t hi = count;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      const T* element = lstObjs.GetAt(SortedArray.GetIntAt(mid));
      if (element && Compare(element, key) <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
};
