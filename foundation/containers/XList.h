#pragma once

#include <cstdint>

// An array of 64-bit slots, each holding a pointer or a plain integer (hash values,
// indices). The first 16 slots live inside the object so that the many short lists
// of the system never allocate; larger lists grow by a step that doubles from 32 up
// to 500000 slots. The list never owns what its slots point to.
class XList {
 public:
  using Slot = void*;
  // less(a, b, user): true when slot a sorts before slot b.
  using LessFunc = bool (*)(Slot a, Slot b, void* user);

  static constexpr int kInlineSlots = 16;
  static constexpr int64_t kFirstStep = 32;

  XList();
  XList(const XList& other);
  XList& operator=(const XList& other);
  ~XList();

  int64_t Count() const { return _Count; }
  bool IsEmpty() const { return _Count == 0; }
  // The slot at index, or null when the index is outside 0..Count()-1.
  Slot GetAt(int64_t index) const;
  // The slot read as an integer; 0 when the index is out of range.
  int64_t GetIntAt(int64_t index) const;
  // Replaces the slot at index; false (and no change) when the index is out of range.
  bool SetAt(int64_t index, Slot value);

  // Appends; returns the new index, or -1 when the slot array could not grow.
  int64_t Add(Slot value);
  int64_t AddInt(int64_t value);

  // Capacity becomes NumAlloced + XListAllocAmount. False when memory ran out; the
  // list is then unchanged.
  bool Grow();
  // Index -1 (or any index outside 0..Count()-1) appends; else the tail moves up.
  // Returns the index used, or -1 when the list could not grow.
  int64_t InsertAt(int64_t index, Slot value);
  // An index outside 0..Count()-1 does nothing.
  void RemoveAt(int64_t index);
  // Removes every slot equal to value, keeping the order of the rest.
  int64_t RemoveAllOf(Slot value);
  bool Find(Slot value, int64_t* indexOut = nullptr) const;
  // Quicksort of slots first..last in place (-1: 0, resp. Count()-1). Equal slots
  // may change their order.
  void Sort(LessFunc less, void* user = nullptr, int64_t first = -1, int64_t last = -1);
  // Clears, then copies other onto a heap array with 32 spare slots.
  void Assign(const XList& other);
  void SetAllocAmount(int64_t n);
  // Drops every slot and the storage: the next append grows from nothing.
  void RemoveAll();

  Slot* Items;
  int64_t _Count;
  int64_t NumAlloced;
  int64_t XListAllocAmount;
  Slot FirstArray[kInlineSlots];

 private:
  void FreeHeapArray();
  void SortRange(LessFunc less, void* user, int64_t lo, int64_t hi);
};
