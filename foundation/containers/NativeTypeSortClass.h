#pragma once

#include "foundation/containers/XBinarySortList.h"

// A sorted list over plain values of a built-in type (the system uses it for 64-bit
// values): elements compare by their value.
template <class T>
class NativeTypeSortClass : public XBinarySortList<T> {
 public:
  int Compare(const T* element, const T* key) const override {
    if (*element > *key) return 1;
    if (*element < *key) return -1;
    return 0;
  }
};
