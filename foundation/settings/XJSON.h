#pragma once

#include <cstdint>

#include "foundation/containers/XList.h"
#include "foundation/containers/XObj.h"
#include "foundation/text/XStr.h"

class XFile;

// The JSON document model of the core: a tree of values, a writer that always produces
// the same indented layout (the layout of the settings file) and a tolerant reader.
//
// Containers own their values. Lookups never fail: a missing or mistyped value comes back
// as one of six shared, process-wide values (an empty Object, an empty Array, an empty
// String, the Number 0, the Boolean false and a Null). Those must never be modified or
// destroyed; the editing operations of the shared empty Object and Array do nothing (a
// value handed to them is destroyed), so a caller that missed a type check cannot change
// what every other lookup of the process returns.
namespace XJSON {

enum Type : int {
  typeObject = 0,
  typeArray = 1,
  typeString = 2,
  typeNumber = 3,
  typeBoolean = 4,
  typeNull = 5,
};

class Object;
class Array;
class String;
class Number;
class Boolean;
class Null;

class AnyType {
 public:
  AnyType() = default;
  AnyType(const AnyType&) = delete;
  AnyType& operator=(const AnyType&) = delete;
  virtual ~AnyType() = default;

  virtual int TypeOf() const = 0;
  // The value's JSON text, unindented at its own level.
  virtual XStr Write() const;
  // A deep copy on the heap (null only when memory ran out).
  virtual AnyType* Clone() const = 0;

  Object* AsObject();
  Array* AsArray();
  String* AsString();
  Number* AsNumber();
  Boolean* AsBoolean();
  const Object* AsObject() const;
  const Array* AsArray() const;
  const String* AsString() const;
  const Number* AsNumber() const;
  const Boolean* AsBoolean() const;

  bool IsShared() const;
};

class Object : public AnyType {
 public:
  Object() = default;
  int TypeOf() const override { return typeObject; }
  AnyType* Clone() const override;

  int64_t Count() const { return Members.Count(); }
  // The empty text when out of range.
  const wchar_t* NameAt(int64_t index) const;
  // The shared Null when out of range.
  AnyType* ItemAt(int64_t index) const;
  // The first member whose name matches ignoring ASCII case; the shared Null when none.
  AnyType* Find(const wchar_t* name) const;
  // The same with a case-sensitive match.
  AnyType* Get(const wchar_t* name) const;
  bool Exists(const wchar_t* name) const;
  // The index of the first matching member, or -1.
  int64_t IndexOf(const wchar_t* name, bool ignoreCase) const;

  // The following take ownership of `value` (null stands for a new Null). Set replaces the
  // value of the first member with exactly this name, or appends a member; Seti matches
  // the name ignoring ASCII case and keeps the stored name. Both return the stored value.
  AnyType* Set(const wchar_t* name, AnyType* value);
  AnyType* Seti(const wchar_t* name, AnyType* value);
  // Replaces the value at index; an index out of range destroys `value` and gives false.
  bool SetAt(int64_t index, AnyType* value);
  // Appends a member without looking for one of the same name.
  AnyType* Add(const wchar_t* name, AnyType* value);
  Object* AddObject(const wchar_t* name);
  Array* AddArray(const wchar_t* name);

  // Every member with exactly this name (Removei: ignoring ASCII case).
  void Remove(const wchar_t* name);
  void Removei(const wchar_t* name);
  // An index out of range does nothing.
  void RemoveAt(int64_t index);

 private:
  // One member's value; the name lives in the parallel name list of Members.
  struct Cell {
    AnyType* Value = nullptr;
    Cell() = default;
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    ~Cell() { delete Value; }
  };
  AnyType* Store(int64_t index, AnyType* value);

  XObj<Cell> Members;
};

class Array : public AnyType {
 public:
  Array() = default;
  ~Array() override;
  int TypeOf() const override { return typeArray; }
  AnyType* Clone() const override;

  int64_t Count() const { return Items.Count(); }
  // The shared Null when the index is negative or not below Count().
  AnyType* ItemAt(int64_t index) const;
  // Takes ownership of `value` (null stands for a new Null); returns the stored value.
  AnyType* Add(AnyType* value);
  Object* AddObject();
  Array* AddArray();

 private:
  XList Items;
};

class String : public AnyType {
 public:
  String() = default;
  explicit String(const wchar_t* value) : Value(value ? value : L"") {}
  explicit String(const XStr& value) : Value(value) {}
  int TypeOf() const override { return typeString; }
  AnyType* Clone() const override;
  XStr Value;
};

class Number : public AnyType {
 public:
  Number() = default;
  explicit Number(double value) : Value(value) {}
  int TypeOf() const override { return typeNumber; }
  AnyType* Clone() const override;
  // floor(Value + 0.5), held to the signed 64-bit range (NaN gives 0).
  int64_t RoundedValue() const;
  // Value truncated toward zero, held to the signed 64-bit range (NaN gives 0).
  int64_t TruncatedValue() const;
  double Value = 0;
};

class Boolean : public AnyType {
 public:
  Boolean() = default;
  explicit Boolean(bool value) : Value(value) {}
  int TypeOf() const override { return typeBoolean; }
  AnyType* Clone() const override;
  bool Value = false;
};

class Null : public AnyType {
 public:
  int TypeOf() const override { return typeNull; }
  AnyType* Clone() const override;
};

// The shared values (see above).
Object* SharedObject();
Array* SharedArray();
String* SharedString();
Number* SharedNumber();
Boolean* SharedBoolean();
Null* SharedNull();

// Nesting deeper than this is refused by the reader: every level costs a stack frame, and
// no document of the system comes anywhere near it.
constexpr int kMaxDepth = 512;

// The value parsed from the start of the text (text after it is ignored), or null when the
// text does not begin with a valid value. The caller owns the result.
AnyType* Parse(const wchar_t* text);
AnyType* Parse(const XStr& text);
// Null when the file is larger than maxBytes or cannot be read; else its whole contents
// from the start, decoded as UTF-8 and parsed.
AnyType* ReadFromFile(XFile& file, uint64_t maxBytes);
// Opens an existing file for reading, then ReadFromFile.
AnyType* ReadFile(const wchar_t* path, uint64_t maxBytes);
// The value's text as UTF-8, without byte-order mark or final line end, at the file's
// current position. False for a null value or a text of 4 GiB or more.
bool WriteToFile(XFile& file, const AnyType* value);
// Creates or truncates the file and writes the value; a failed write deletes the file.
bool WriteFile(const wchar_t* path, const AnyType* value);
// The same text through a temporary file that replaces the target in one rename.
bool WriteFileAtomically(const wchar_t* path, const AnyType* value);

}  // namespace XJSON
