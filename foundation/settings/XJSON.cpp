#include "foundation/settings/XJSON.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "foundation/files/XFile.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"

namespace XJSON {

namespace {

// Made on first use (a lookup may run during another file's static initialisation) and
// never destroyed (or during another's destruction at exit). The pointers keep them
// reachable, so leak checkers leave them alone.
template <class T>
T* Shared() {
  static T* const value = new T();
  return value;
}

AnyType* OrNewNull(AnyType* value) {
  return value ? value : new Null();
}

// --- writer ---

constexpr wchar_t kIndent[] = L"    ";
constexpr size_t kIndentChars = 4;
// An array whose items (each counted with 4 more characters) reach this length goes on
// several lines.
constexpr size_t kArrayLineLimit = 200;

void AppendIndent(std::wstring& out, int level) {
  for (int i = 0; i < level; ++i) out.append(kIndent, kIndentChars);
}

void WriteString(std::wstring& out, const wchar_t* text, size_t length) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  out.push_back(L'"');
  for (size_t i = 0; i < length; ++i) {
    const wchar_t c = text[i];
    switch (c) {
      case L'"': out.append(L"\\\""); break;
      case L'\\': out.append(L"\\\\"); break;
      case L'\b': out.append(L"\\b"); break;
      case L'\f': out.append(L"\\f"); break;
      case L'\n': out.append(L"\\n"); break;
      case L'\r': out.append(L"\\r"); break;
      case L'\t': out.append(L"\\t"); break;
      default:
        if (c >= 0 && c < 0x20) {
          out.append(L"\\u00");
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back(L'"');
}

void WriteNumber(std::wstring& out, double value) {
  // JSON has no word for these; null is what other writers put there, and every reader
  // takes it.
  if (!std::isfinite(value)) {
    out.append(L"null");
    return;
  }
  // The integer test is only defined inside the 64-bit range; beyond it the decimal
  // writer below prints every digit of the (then always integral) value.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (value >= -kTwo63 && value < kTwo63) {
    const int64_t whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value) {
      const XStr digits = XStr2Number::Int64_Str(whole);
      out.append(digits.p, static_cast<size_t>(digits.Length()));
      return;
    }
  }
  // The fixed-point writer scales by 10^7 in a double and rounds by adding 0.49: beyond
  // 2^53 that product no longer holds every digit, and the text would end in noise
  // (123456789012.5 would come out as ...012.4999936). From 2^50 on, the product's own
  // rounding and that of the value read back from the text can together carry past the
  // 0.49, so the text read and written again would end one digit higher. There the C
  // library prints the correctly rounded value to 7 decimals instead, which reads back
  // to a value that prints the same.
  constexpr double kExactScaled = 1125899906842624.0;  // 2^50
  if (std::fabs(value) * 1e7 >= kExactScaled) {
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.7f", value);
    std::string text(digits);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    for (char c : text) out.push_back(static_cast<wchar_t>(c));
    return;
  }
  XStr text = XStr2Number::Double_Str(value, 7, false);
  // A small negative value rounds to nothing; -0 is written as 0.
  if (text == L"-0") text = L"0";
  out.append(text.p, static_cast<size_t>(text.Length()));
}

// A run in the plain JSON form: an optional sign, digits, an optional fraction and an
// optional exponent, each part with at least one digit.
bool IsPlainNumber(const std::wstring& run) {
  size_t i = 0;
  const size_t n = run.size();
  auto digits = [&] {
    const size_t from = i;
    while (i < n && run[i] >= L'0' && run[i] <= L'9') ++i;
    return i > from;
  };
  if (i < n && (run[i] == L'+' || run[i] == L'-')) ++i;
  if (!digits()) return false;
  if (i < n && run[i] == L'.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (run[i] == L'e' || run[i] == L'E')) {
    ++i;
    if (i < n && (run[i] == L'+' || run[i] == L'-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// The tolerant reader adds digit after digit in a double, rounding at every step: a long
// run of digits (2^53 and more, which the writer prints in full) would not read back to
// the value written, and the document would change on every save. A run in the plain
// form is read with a single correct rounding instead; anything else ("1.2.3", "+-2")
// keeps the tolerant reading, as do magnitudes beyond the range of a double.
double ReadNumber(const std::wstring& run) {
  if (IsPlainNumber(run)) {
    // The run is ASCII: digits, signs, '.', 'e' and 'E'.
    std::string narrow(run.begin(), run.end());
    const char* begin = narrow.data();
    const char* end = begin + narrow.size();
    if (*begin == '+') ++begin;
    double value = 0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec == std::errc() && result.ptr == end) return value;
  }
  return XStr2Number::Str_Double_Exp(run.c_str());
}

void WriteValue(std::wstring& out, const AnyType* value, int level);

void WriteObject(std::wstring& out, const Object* object, int level) {
  out.push_back(L'{');
  for (int64_t i = 0; i < object->Count(); ++i) {
    if (i > 0) out.push_back(L',');
    out.push_back(L'\n');
    AppendIndent(out, level + 1);
    const wchar_t* name = object->NameAt(i);
    WriteString(out, name, std::wcslen(name));
    out.push_back(L':');
    WriteValue(out, object->ItemAt(i), level + 1);
  }
  out.push_back(L'\n');
  AppendIndent(out, level);
  out.push_back(L'}');
}

void WriteArray(std::wstring& out, const Array* array, int level) {
  const int64_t count = array->Count();
  if (count == 0) {
    out.append(L"[]");
    return;
  }
  // The layout depends on the items' own texts, so they are written first, already at the
  // level they get when the array goes on several lines. An item without a line end reads
  // the same at any level, which is all the one-line form needs.
  std::wstring* items = new std::wstring[static_cast<size_t>(count)];
  bool multiLine = false;
  size_t total = 0;
  for (int64_t i = 0; i < count; ++i) {
    std::wstring& text = items[i];
    WriteValue(text, array->ItemAt(i), level + 1);
    size_t lineEnds = 0;
    for (wchar_t c : text)
      if (c == L'\n') ++lineEnds;
    if (lineEnds) multiLine = true;
    // The length the item has without the indentation added for this level.
    total += text.size() - lineEnds * kIndentChars * static_cast<size_t>(level + 1) + 4;
  }
  if (total >= kArrayLineLimit) multiLine = true;

  out.push_back(L'[');
  for (int64_t i = 0; i < count; ++i) {
    if (multiLine) {
      if (i > 0) out.push_back(L',');
      out.push_back(L'\n');
      AppendIndent(out, level + 1);
    } else if (i > 0) {
      out.append(L", ");
    }
    out.append(items[i]);
  }
  if (multiLine) {
    out.push_back(L'\n');
    AppendIndent(out, level);
  }
  out.push_back(L']');
  delete[] items;
}

void WriteValue(std::wstring& out, const AnyType* value, int level) {
  switch (value->TypeOf()) {
    case typeObject: WriteObject(out, static_cast<const Object*>(value), level); break;
    case typeArray: WriteArray(out, static_cast<const Array*>(value), level); break;
    case typeString: {
      const XStr& text = static_cast<const String*>(value)->Value;
      WriteString(out, text.p, static_cast<size_t>(text.Length()));
      break;
    }
    case typeNumber: WriteNumber(out, static_cast<const Number*>(value)->Value); break;
    case typeBoolean: out.append(static_cast<const Boolean*>(value)->Value ? L"true" : L"false"); break;
    default: out.append(L"null"); break;
  }
}

// --- reader ---

class Parser {
 public:
  Parser(const wchar_t* text, size_t length) : text_(text), length_(length) {}

  AnyType* ParseValue(int depth) {
    SkipSpace();
    if (pos_ >= length_) return nullptr;
    const wchar_t c = text_[pos_];
    if (c == L'"') return ParseString();
    if (c == L'+' || c == L'-' || (c >= L'0' && c <= L'9')) return ParseNumber();
    if (c == L'[') return ParseArray(depth);
    if (c == L'{') return ParseObject(depth);
    if (Literal(L"true")) return new Boolean(true);
    if (Literal(L"false")) return new Boolean(false);
    if (Literal(L"null")) return new Null();
    return nullptr;
  }

 private:
  // Every control character counts as space, so stray CRs, tabs and form feeds between
  // values never matter.
  void SkipSpace() {
    while (pos_ < length_ && text_[pos_] >= 1 && text_[pos_] <= 0x20) ++pos_;
  }

  bool Literal(const wchar_t* word) {
    const size_t n = std::wcslen(word);
    if (length_ - pos_ < n) return false;
    for (size_t i = 0; i < n; ++i) {
      wchar_t c = text_[pos_ + i];
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
      if (c != word[i]) return false;
    }
    pos_ += n;
    return true;
  }

  static int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  }

  // Up to four hex digits from `at` on (either case, stopping at the first other
  // character) as one code; `at` moves behind them.
  uint32_t ReadHexCode(size_t& at) const {
    uint32_t code = 0;
    for (int i = 0; i < 4 && at < length_; ++i) {
      const int d = HexValue(text_[at]);
      if (d < 0) break;
      code = (code << 4) | static_cast<uint32_t>(d);
      ++at;
    }
    return code;
  }

  AnyType* ParseString() {
    ++pos_;  // the opening quote
    std::wstring value;
    // A string cut off by the end of the text runs to the end: a file truncated in its last
    // string still gives what it holds.
    while (pos_ < length_ && text_[pos_] != L'"') {
      const wchar_t c = text_[pos_++];
      if (c != L'\\') {
        value.push_back(c);
        continue;
      }
      if (pos_ >= length_) break;
      const wchar_t e = text_[pos_++];
      switch (e) {
        case L'"': value.push_back(L'"'); break;
        case L'\\': value.push_back(L'\\'); break;
        case L'/': value.push_back(L'/'); break;
        case L'b': value.push_back(L'\b'); break;
        case L'f': value.push_back(L'\f'); break;
        case L'n': value.push_back(L'\n'); break;
        case L'r': value.push_back(L'\r'); break;
        case L't': value.push_back(L'\t'); break;
        case L'u':
        case L'U': {
          uint32_t code = ReadHexCode(pos_);
          // Text holds whole characters: UTF-8, in which the settings file is written
          // and read again, has no form for half of a surrogate pair. A pair of escapes
          // is joined into its character; a lone half stands for a character that is
          // not there.
          if (code >= 0xD800 && code <= 0xDBFF) {
            size_t next = pos_;
            uint32_t low = 0;
            if (next + 1 < length_ && text_[next] == L'\\' && (text_[next + 1] == L'u' || text_[next + 1] == L'U')) {
              next += 2;
              low = ReadHexCode(next);
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
              pos_ = next;
            } else {
              code = 0xFFFD;
            }
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            code = 0xFFFD;
          }
          // A zero would end the text early; it is left out.
          if (code != 0) value.push_back(static_cast<wchar_t>(code));
          break;
        }
        default: break;  // an unknown escape drops both characters
      }
    }
    if (pos_ < length_) ++pos_;  // the closing quote
    return new (std::nothrow) String(XStr(value.c_str()));
  }

  AnyType* ParseNumber() {
    const size_t start = pos_;
    while (pos_ < length_) {
      const wchar_t c = text_[pos_];
      if (!((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.' || c == L'E' || c == L'e')) break;
      ++pos_;
    }
    const std::wstring run(text_ + start, pos_ - start);
    return new (std::nothrow) Number(ReadNumber(run));
  }

  AnyType* ParseArray(int depth) {
    if (depth >= kMaxDepth) return nullptr;
    ++pos_;
    Array* array = new (std::nothrow) Array();
    if (!array) return nullptr;
    SkipSpace();
    if (pos_ < length_ && text_[pos_] == L']') {
      ++pos_;
      return array;
    }
    for (;;) {
      AnyType* item = ParseValue(depth + 1);
      if (!item) break;
      array->Add(item);
      SkipSpace();
      if (pos_ >= length_) break;
      const wchar_t c = text_[pos_++];
      if (c == L']') return array;
      if (c != L',') break;
    }
    delete array;
    return nullptr;
  }

  AnyType* ParseObject(int depth) {
    if (depth >= kMaxDepth) return nullptr;
    ++pos_;
    Object* object = new (std::nothrow) Object();
    if (!object) return nullptr;
    SkipSpace();
    if (pos_ < length_ && text_[pos_] == L'}') {
      ++pos_;
      return object;
    }
    for (;;) {
      AnyType* name = ParseValue(depth + 1);
      if (!name) break;
      if (name->TypeOf() != typeString) {
        delete name;
        break;
      }
      const XStr memberName = static_cast<String*>(name)->Value;
      delete name;
      SkipSpace();
      if (pos_ >= length_ || text_[pos_] != L':') break;
      ++pos_;
      AnyType* value = ParseValue(depth + 1);
      if (!value) break;
      object->Add(memberName.p, value);
      SkipSpace();
      if (pos_ >= length_) break;
      const wchar_t c = text_[pos_++];
      if (c == L'}') return object;
      if (c != L',') break;
    }
    delete object;
    return nullptr;
  }

  const wchar_t* text_;
  size_t length_;
  size_t pos_ = 0;
};

// The largest text a wide string can hold, in bytes of UTF-8 (at least one character each).
constexpr uint64_t kMaxTextBytes = 0x7FFFFFF0u;

bool WriteAll(XFile& file, const char* data, uint64_t count) {
  while (count > 0) {
    const uint32_t chunk = count > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(count);
    if (!file.Write(data, chunk, XFile::kFromCurrent)) return false;
    data += chunk;
    count -= chunk;
  }
  return true;
}

// The value's text as UTF-8 bytes (no terminator counted), held by `text`.
const char* EncodeText(const AnyType* value, XStr& text, uint64_t& count) {
  text = value->Write();
  const char* bytes = text.GetUTF8();
  count = std::strlen(bytes);
  return bytes;
}

}  // namespace

// --- shared values ---

Object* SharedObject() { return Shared<Object>(); }
Array* SharedArray() { return Shared<Array>(); }
String* SharedString() { return Shared<String>(); }
Number* SharedNumber() { return Shared<Number>(); }
Boolean* SharedBoolean() { return Shared<Boolean>(); }
Null* SharedNull() { return Shared<Null>(); }

// --- AnyType ---

XStr AnyType::Write() const {
  std::wstring out;
  WriteValue(out, this, 0);
  return XStr(out.c_str());
}

bool AnyType::IsShared() const {
  return this == SharedObject() || this == SharedArray() || this == SharedString() || this == SharedNumber() ||
         this == SharedBoolean() || this == SharedNull();
}

Object* AnyType::AsObject() { return TypeOf() == typeObject ? static_cast<Object*>(this) : SharedObject(); }
Array* AnyType::AsArray() { return TypeOf() == typeArray ? static_cast<Array*>(this) : SharedArray(); }
String* AnyType::AsString() { return TypeOf() == typeString ? static_cast<String*>(this) : SharedString(); }
Number* AnyType::AsNumber() { return TypeOf() == typeNumber ? static_cast<Number*>(this) : SharedNumber(); }
Boolean* AnyType::AsBoolean() { return TypeOf() == typeBoolean ? static_cast<Boolean*>(this) : SharedBoolean(); }
const Object* AnyType::AsObject() const { return const_cast<AnyType*>(this)->AsObject(); }
const Array* AnyType::AsArray() const { return const_cast<AnyType*>(this)->AsArray(); }
const String* AnyType::AsString() const { return const_cast<AnyType*>(this)->AsString(); }
const Number* AnyType::AsNumber() const { return const_cast<AnyType*>(this)->AsNumber(); }
const Boolean* AnyType::AsBoolean() const { return const_cast<AnyType*>(this)->AsBoolean(); }

// --- Object ---

AnyType* Object::Clone() const {
  Object* copy = new (std::nothrow) Object();
  if (!copy) return nullptr;
  for (int64_t i = 0; i < Count(); ++i) {
    AnyType* value = ItemAt(i)->Clone();
    if (!value) {
      delete copy;
      return nullptr;
    }
    copy->Add(NameAt(i), value);
  }
  return copy;
}

const wchar_t* Object::NameAt(int64_t index) const { return Members.GetName(index); }

AnyType* Object::ItemAt(int64_t index) const {
  const Cell* cell = Members.GetAt(index);
  return cell && cell->Value ? cell->Value : SharedNull();
}

int64_t Object::IndexOf(const wchar_t* name, bool ignoreCase) const { return Members.IndexOf(name, ignoreCase); }

AnyType* Object::Find(const wchar_t* name) const { return ItemAt(IndexOf(name, true)); }

AnyType* Object::Get(const wchar_t* name) const { return ItemAt(IndexOf(name, false)); }

bool Object::Exists(const wchar_t* name) const { return IndexOf(name, true) >= 0; }

AnyType* Object::Store(int64_t index, AnyType* value) {
  Cell* cell = Members.GetAt(index);
  delete cell->Value;
  cell->Value = value;
  Members.ActiveObj = cell;
  return value;
}

AnyType* Object::Set(const wchar_t* name, AnyType* value) {
  const int64_t index = IndexOf(name, false);
  if (index < 0) return Add(name, value);
  if (this == SharedObject()) {
    delete value;
    return SharedNull();
  }
  return Store(index, OrNewNull(value));
}

AnyType* Object::Seti(const wchar_t* name, AnyType* value) {
  const int64_t index = IndexOf(name, true);
  if (index < 0) return Add(name, value);
  if (this == SharedObject()) {
    delete value;
    return SharedNull();
  }
  return Store(index, OrNewNull(value));
}

bool Object::SetAt(int64_t index, AnyType* value) {
  if (index < 0 || index >= Count() || this == SharedObject()) {
    delete value;
    return false;
  }
  Store(index, OrNewNull(value));
  return true;
}

AnyType* Object::Add(const wchar_t* name, AnyType* value) {
  value = OrNewNull(value);
  if (this == SharedObject()) {
    delete value;
    return SharedNull();
  }
  Cell* cell = Members.AddNew(name);
  if (!cell) {
    delete value;
    return SharedNull();
  }
  cell->Value = value;
  return value;
}

Object* Object::AddObject(const wchar_t* name) {
  Object* object = new (std::nothrow) Object();
  if (!object) return SharedObject();
  return Add(name, object)->AsObject();
}

Array* Object::AddArray(const wchar_t* name) {
  Array* array = new (std::nothrow) Array();
  if (!array) return SharedArray();
  return Add(name, array)->AsArray();
}

void Object::Remove(const wchar_t* name) {
  for (int64_t i = Count() - 1; i >= 0; --i)
    if (XStr::CompareStatic(NameAt(i), name ? name : L"", 0, false) == 0) Members.Delete(i);
}

void Object::Removei(const wchar_t* name) {
  for (int64_t i = Count() - 1; i >= 0; --i)
    if (XStr::CompareStatic(NameAt(i), name ? name : L"", 0, true) == 0) Members.Delete(i);
}

void Object::RemoveAt(int64_t index) { Members.Delete(index); }

// --- Array ---

Array::~Array() {
  for (int64_t i = 0; i < Items.Count(); ++i) delete static_cast<AnyType*>(Items.GetAt(i));
}

AnyType* Array::Clone() const {
  Array* copy = new (std::nothrow) Array();
  if (!copy) return nullptr;
  for (int64_t i = 0; i < Count(); ++i) {
    AnyType* item = ItemAt(i)->Clone();
    if (!item) {
      delete copy;
      return nullptr;
    }
    copy->Add(item);
  }
  return copy;
}

AnyType* Array::ItemAt(int64_t index) const {
  if (index < 0 || index >= Count()) return SharedNull();
  return static_cast<AnyType*>(Items.GetAt(index));
}

AnyType* Array::Add(AnyType* value) {
  value = OrNewNull(value);
  if (this == SharedArray() || Items.Add(value) < 0) {
    delete value;
    return SharedNull();
  }
  return value;
}

Object* Array::AddObject() {
  Object* object = new (std::nothrow) Object();
  if (!object) return SharedObject();
  return Add(object)->AsObject();
}

Array* Array::AddArray() {
  Array* array = new (std::nothrow) Array();
  if (!array) return SharedArray();
  return Add(array)->AsArray();
}

// --- scalars ---

AnyType* String::Clone() const { return new (std::nothrow) String(Value); }
AnyType* Number::Clone() const { return new (std::nothrow) Number(Value); }
AnyType* Boolean::Clone() const { return new (std::nothrow) Boolean(Value); }
AnyType* Null::Clone() const { return new (std::nothrow) Null(); }

namespace {
int64_t ClampToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}
}  // namespace

int64_t Number::RoundedValue() const { return ClampToInt64(std::floor(Value + 0.5)); }

int64_t Number::TruncatedValue() const { return ClampToInt64(Value); }

// --- text and files ---

AnyType* Parse(const wchar_t* text) {
  if (!text) return nullptr;
  return Parser(text, std::wcslen(text)).ParseValue(0);
}

AnyType* Parse(const XStr& text) { return Parser(text.p, static_cast<size_t>(text.Length())).ParseValue(0); }

AnyType* ReadFromFile(XFile& file, uint64_t maxBytes) {
  bool failed = false;
  const int64_t size = file.GetSize(&failed);
  if (failed || size < 0 || static_cast<uint64_t>(size) > maxBytes || static_cast<uint64_t>(size) > kMaxTextBytes)
    return nullptr;
  XMemBuffer buffer;
  if (!buffer.Alloc(static_cast<uint64_t>(size) + 1)) return nullptr;
  uint64_t have = 0;
  int from = XFile::kFromStart;
  while (have < static_cast<uint64_t>(size)) {
    bool readFailed = false;
    const int32_t n = file.Read(buffer.data + have, static_cast<uint32_t>(size - have), from, &readFailed);
    if (readFailed || n < 0) return nullptr;
    if (n == 0) break;  // the file shrank meanwhile: parse what is there
    have += static_cast<uint64_t>(n);
    from = XFile::kFromCurrent;
  }
  const XStr text = XStr::FromUTF8N(reinterpret_cast<const char*>(buffer.data), have);
  return Parse(text);
}

AnyType* ReadFile(const wchar_t* path, uint64_t maxBytes) {
  XFile file;
  if (!file.Open(path, XFile::kRead, XFile::kOpenExisting | XFile::kNoLock)) return nullptr;
  return ReadFromFile(file, maxBytes);
}

bool WriteToFile(XFile& file, const AnyType* value) {
  if (!value) return false;
  XStr text;
  uint64_t count = 0;
  const char* bytes = EncodeText(value, text, count);
  if (count >= 0x100000000ull) return false;
  return WriteAll(file, bytes, count);
}

bool WriteFile(const wchar_t* path, const AnyType* value) {
  if (!value) return false;
  XFile file;
  if (!file.Open(path, XFile::kRead | XFile::kWrite, XFile::kCreateAlways | XFile::kNoLock)) return false;
  if (WriteToFile(file, value)) return true;
  const int err = errno;
  file.Close();
  XPath::DeleteFile(XStr(path));
  errno = err;
  return false;
}

bool WriteFileAtomically(const wchar_t* path, const AnyType* value) {
  if (!value) return false;
  XStr text;
  uint64_t count = 0;
  const char* bytes = EncodeText(value, text, count);
  return XFileRewrite::WriteFileAtomically(path, bytes, count);
}

}  // namespace XJSON
