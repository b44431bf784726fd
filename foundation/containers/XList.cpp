#include "foundation/containers/XList.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

// Once a step above this has been used, large lists (file lists of a whole music
// library) grow by a fixed half million slots instead of doubling without bound.
constexpr int64_t kDoublingLimit = 250000;
constexpr int64_t kLargeStep = 500000;

void CopySlots(XList::Slot* to, const XList::Slot* from, int64_t count) {
  // memcpy with a null source is undefined even for zero bytes (a cleared list has
  // no array at all).
  if (count > 0) std::memcpy(to, from, static_cast<size_t>(count) * sizeof(XList::Slot));
}

}  // namespace

XList::XList()
    : Items(FirstArray), _Count(0), NumAlloced(kInlineSlots), XListAllocAmount(kFirstStep), FirstArray{} {}

XList::XList(const XList& other)
    : Items(FirstArray), _Count(0), NumAlloced(kInlineSlots), XListAllocAmount(kFirstStep), FirstArray{} {
  if (other._Count > kInlineSlots) {
    Slot* heap = new (std::nothrow) Slot[other._Count + kFirstStep];
    if (!heap) return;  // out of memory: stays an empty list
    Items = heap;
    NumAlloced = other._Count + kFirstStep;
  }
  CopySlots(Items, other.Items, other._Count);
  _Count = other._Count;
}

XList& XList::operator=(const XList& other) {
  Assign(other);
  return *this;
}

XList::~XList() { FreeHeapArray(); }

void XList::FreeHeapArray() {
  if (Items && Items != FirstArray) delete[] Items;
}

XList::Slot XList::GetAt(int64_t index) const {
  if (index < 0 || index >= _Count) return nullptr;
  return Items[index];
}

int64_t XList::GetIntAt(int64_t index) const { return reinterpret_cast<intptr_t>(GetAt(index)); }

bool XList::SetAt(int64_t index, Slot value) {
  if (index < 0 || index >= _Count) return false;
  Items[index] = value;
  return true;
}

int64_t XList::Add(Slot value) {
  if (_Count == NumAlloced && !Grow()) return -1;
  Items[_Count] = value;
  return _Count++;
}

int64_t XList::AddInt(int64_t value) { return Add(reinterpret_cast<Slot>(static_cast<intptr_t>(value))); }

bool XList::Grow() {
  const int64_t capacity = NumAlloced + XListAllocAmount;
  Slot* heap = new (std::nothrow) Slot[capacity];
  if (!heap) return false;
  CopySlots(heap, Items, NumAlloced);
  FreeHeapArray();
  Items = heap;
  NumAlloced = capacity;
  XListAllocAmount = XListAllocAmount <= kDoublingLimit ? XListAllocAmount * 2 : kLargeStep;
  return true;
}

int64_t XList::InsertAt(int64_t index, Slot value) {
  if (index < 0 || index >= _Count) return Add(value);
  if (_Count == NumAlloced && !Grow()) return -1;
  std::memmove(Items + index + 1, Items + index, static_cast<size_t>(_Count - index) * sizeof(Slot));
  Items[index] = value;
  ++_Count;
  return index;
}

void XList::RemoveAt(int64_t index) {
  if (index < 0 || index >= _Count) return;
  std::memmove(Items + index, Items + index + 1, static_cast<size_t>(_Count - index - 1) * sizeof(Slot));
  --_Count;
}

int64_t XList::RemoveAllOf(Slot value) {
  int64_t kept = 0;
  for (int64_t i = 0; i < _Count; ++i)
    if (Items[i] != value) Items[kept++] = Items[i];
  const int64_t removed = _Count - kept;
  _Count = kept;
  return removed;
}

bool XList::Find(Slot value, int64_t* indexOut) const {
  for (int64_t i = 0; i < _Count; ++i) {
    if (Items[i] == value) {
      if (indexOut) *indexOut = i;
      return true;
    }
  }
  return false;
}

void XList::Sort(LessFunc less, void* user, int64_t first, int64_t last) {
  if (!less) return;
  if (first == -1) first = 0;
  if (last == -1) last = _Count - 1;
  SortRange(less, user, first, last);
}

// Hoare partitioning around the middle slot. The two partitions are disjoint, so
// recursing into the smaller one and looping over the larger one gives the same
// order as any other processing order while keeping the stack depth logarithmic.
void XList::SortRange(LessFunc less, void* user, int64_t lo, int64_t hi) {
  while (true) {
    if (_Count == 0 || lo >= hi || lo < 0 || hi < 0 || lo >= _Count || hi >= _Count) return;
    const Slot pivot = Items[(lo + hi) / 2];
    int64_t i = lo;
    int64_t j = hi;
    do {
      while (i < hi && less(Items[i], pivot, user)) ++i;
      while (lo < j && less(pivot, Items[j], user)) --j;
      if (j >= i) {
        std::swap(Items[i], Items[j]);
        ++i;
        --j;
      }
    } while (j >= i);
    const bool leftPart = lo < j;
    const bool rightPart = i < hi;
    if (leftPart && rightPart) {
      if (j - lo < hi - i) {
        SortRange(less, user, lo, j);
        lo = i;
      } else {
        SortRange(less, user, i, hi);
        hi = j;
      }
    } else if (leftPart) {
      hi = j;
    } else if (rightPart) {
      lo = i;
    } else {
      return;
    }
  }
}

void XList::Assign(const XList& other) {
  if (&other == this) return;
  RemoveAll();
  if (other._Count == 0) return;
  Slot* heap = new (std::nothrow) Slot[other._Count + kFirstStep];
  if (!heap) return;
  Items = heap;
  NumAlloced = other._Count + kFirstStep;
  CopySlots(Items, other.Items, other._Count);
  _Count = other._Count;
}

void XList::SetAllocAmount(int64_t n) {
  if (n <= 0) return;
  if (NumAlloced < n) {
    XListAllocAmount = n - NumAlloced;
    Grow();
  } else {
    XListAllocAmount = n;
  }
}

void XList::RemoveAll() {
  FreeHeapArray();
  Items = nullptr;
  _Count = 0;
  NumAlloced = 0;
  XListAllocAmount = kFirstStep;
}
