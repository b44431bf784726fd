// The JSON reader and the settings store's loading of its file.
//
// Any bytes parse or fail without harm. A document that parses is written and parsed again
// to the same document (numbers to the writer's seven decimals, values without a JSON
// number as null), and written again to the same text; through a file too. As the settings
// file, the bytes load, every value the store lists can be read, and one write keeps every
// setting the file held (or, when the file is not a settings document, keeps its bytes
// aside in "<file>.corrupt").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzEnvironment.h"
#include "FuzzSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/settings/XJSON.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/settings/XRegistryDoc.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

// The writer keeps seven decimals; beyond 2^53 the value itself is printed exactly.
bool SameNumber(double a, double b) {
  if (a == b) return true;
  return std::fabs(a - b) <= 0.51e-7 + std::fabs(a) * 1e-12;
}

// Structural equality as the writer can keep it.
bool Same(const XJSON::AnyType* a, const XJSON::AnyType* b) {
  const int ta = a->TypeOf();
  const int tb = b->TypeOf();
  if (ta == XJSON::typeNumber && !std::isfinite(a->AsNumber()->Value)) {
    // Written as null; a copy keeps the value itself.
    if (tb == XJSON::typeNull) return true;
    if (tb != XJSON::typeNumber) return false;
    const double va = a->AsNumber()->Value;
    const double vb = b->AsNumber()->Value;
    return va == vb || (std::isnan(va) && std::isnan(vb));
  }
  if (ta != tb) return false;
  switch (ta) {
    case XJSON::typeObject: {
      const XJSON::Object* oa = a->AsObject();
      const XJSON::Object* ob = b->AsObject();
      if (oa->Count() != ob->Count()) return false;
      for (int64_t i = 0; i < oa->Count(); ++i) {
        if (XStr::CompareStatic(oa->NameAt(i), ob->NameAt(i)) != 0) return false;
        if (!Same(oa->ItemAt(i), ob->ItemAt(i))) return false;
      }
      return true;
    }
    case XJSON::typeArray: {
      const XJSON::Array* aa = a->AsArray();
      const XJSON::Array* ab = b->AsArray();
      if (aa->Count() != ab->Count()) return false;
      for (int64_t i = 0; i < aa->Count(); ++i)
        if (!Same(aa->ItemAt(i), ab->ItemAt(i))) return false;
      return true;
    }
    case XJSON::typeString: return a->AsString()->Value == b->AsString()->Value;
    case XJSON::typeNumber: return SameNumber(a->AsNumber()->Value, b->AsNumber()->Value);
    case XJSON::typeBoolean: return a->AsBoolean()->Value == b->AsBoolean()->Value;
    default: return true;
  }
}

std::string ReadWholeFile(const std::string& path, bool* exists = nullptr) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (exists) *exists = fd >= 0;
  if (fd < 0) return bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);
}

void CheckDocument(const XJSON::AnyType* doc, const std::string& folder) {
  const XStr text = doc->Write();
  std::unique_ptr<XJSON::AnyType> again(XJSON::Parse(text));
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(Same(doc, again.get()));
  // What the writer wrote once it writes the same way again.
  FUZZ_CHECK(again->Write() == text);

  std::unique_ptr<XJSON::AnyType> copy(doc->Clone());
  FUZZ_CHECK(copy != nullptr && Same(doc, copy.get()) && Same(copy.get(), doc));

  // Through a file: UTF-8 out, UTF-8 in.
  const XStr path = XNativePath::Decode(folder + "/document.json");
  FUZZ_CHECK(XJSON::WriteFile(path.p, doc));
  std::unique_ptr<XJSON::AnyType> fromFile(XJSON::ReadFile(path.p, 1 << 24));
  FUZZ_CHECK(fromFile != nullptr && Same(doc, fromFile.get()));
  FUZZ_CHECK(fromFile->Write() == text);
}

// Reads what the store lists under one hive and key; every listed value exists.
void ReadKey(const wchar_t* hive, const wchar_t* key, int depth) {
  XStrList values;
  if (XRegistry::EnumValues(hive, key, values)) {
    for (int64_t i = 0; i < values.Count() && i < 16; ++i) {
      const wchar_t* name = values.GetText(i);
      FUZZ_CHECK(XRegistry::ValueExists(name, hive, key));
      XRegistry::GetDWORD(name, hive, key);
      XRegistry::GetQWORD(name, hive, key);
      XStr text;
      XRegistry::GetString(text, name, hive, key);
      unsigned char fixed[16];
      XRegistry::GetBinary(name, fixed, sizeof fixed, hive, key);
      XMemBuffer buffer;
      if (XRegistry::GetBinaryBuffer(name, buffer, hive, key)) {
        // Base64 gives three bytes for four characters: never more than the text.
        FUZZ_CHECK(buffer.used <= static_cast<uint64_t>(text.Length()) + 3);
        FUZZ_CHECK(XRegistry::GetBinarySize(name, hive, key) == buffer.used);
      }
      XStrList list;
      XRegistry::GetStringList(list, name, hive, key);
    }
  }
  XStrList keys;
  if (!XRegistry::EnumKeys(hive, key, keys) || depth >= 3) return;
  for (int64_t i = 0; i < keys.Count() && i < 8; ++i) {
    XStr sub(key);
    if (!sub.IsEmpty()) sub.AppendChar(L'\\');
    sub += keys.GetText(i);
    ReadKey(hive, sub.p, depth + 1);
  }
}

void CheckSettingsStore(const uint8_t* data, size_t size, const std::string& folder) {
  // The store's cached copy is always that of the idle file between inputs (see below),
  // so this file is read afresh.
  const std::string location = folder + "/settings.json";
  setenv("XCLASS_XREGISTRY_LOCATION", location.c_str(), 1);
  WriteWholeFile(location, data, size);

  // The file as the store reads it. Whatever it holds, the store has a document to work
  // on, empty when the file is no settings document.
  XRegistryDoc loaded;
  FUZZ_CHECK(loaded.LoadLocked(false));
  FUZZ_CHECK(loaded.Result != XRegistryDoc::LoadResult::Unreadable);
  FUZZ_CHECK(loaded.Root != nullptr && loaded.Root->TypeOf() == XJSON::typeObject);
  const bool isSettings = loaded.Result == XRegistryDoc::LoadResult::Loaded;
  if (!isSettings) FUZZ_CHECK(loaded.Root->AsObject()->Count() == 0);
  // A file whose UTF-8 text parses as one Object is a settings document, read as that.
  const XStr text = XStr::FromUTF8N(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<XJSON::AnyType> parsed(size ? XJSON::Parse(text) : new XJSON::Object());
  if (parsed && parsed->TypeOf() == XJSON::typeObject) FUZZ_CHECK(isSettings && Same(parsed.get(), loaded.Root));

  const XJSON::Object* root = loaded.Root->AsObject();
  for (int64_t i = 0; i < root->Count() && i < 8; ++i)
    if (root->ItemAt(i)->TypeOf() == XJSON::typeObject) ReadKey(root->NameAt(i), L"", 0);
  if (!isSettings) FUZZ_CHECK(!XRegistry::KeyExists(L"HKCU", L""));

  // One write: everything else the file held stays, and a file that was no settings
  // document is kept aside byte for byte.
  FUZZ_CHECK(XRegistry::SetString(L"written", L"FuzzValue", L"HKCU", L"Software\\Fuzz"));
  XRegistryDoc expected;
  expected.Root = loaded.Root->Clone();
  expected.SetValue(XStr(L"HKCU"), XStr(L"Software\\Fuzz"), L"FuzzValue", new XJSON::String(L"written"));
  XRegistryDoc reread;
  FUZZ_CHECK(reread.LoadLocked(false) && reread.Result == XRegistryDoc::LoadResult::Loaded);
  FUZZ_CHECK(Same(expected.Root, reread.Root));
  XStr back;
  bool missing = true;
  XRegistry::GetString(back, L"FuzzValue", L"HKCU", L"Software\\Fuzz", &missing);
  FUZZ_CHECK(!missing && back == L"written");
  bool kept = false;
  const std::string aside = ReadWholeFile(location + ".corrupt", &kept);
  FUZZ_CHECK(kept == !isSettings);
  if (kept) FUZZ_CHECK(aside == std::string(reinterpret_cast<const char*>(data), size));

  // Between inputs the store caches an empty file of its own. Every input then frees and
  // makes the same blocks, and the leak check (which runs whenever the counts differ)
  // stays out of the way.
  const std::string idle = fuzzenv::Home() + "/idle-settings.json";
  setenv("XCLASS_XREGISTRY_LOCATION", idle.c_str(), 1);
  WriteWholeFile(idle, nullptr, 0);
  XRegistry::KeyExists(L"HKCU", L"");
}

}  // namespace

// The store makes every write durable before its rename; files in a scratch folder that
// is gone after the run need no such wait, which would otherwise cost most of each input's
// time.
extern "C" int fdatasync(int) { return 0; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::Home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string folder = fuzzenv::Home() + "/json";
  mkdir(folder.c_str(), 0700);

  const XStr text = XStr::FromUTF8N(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<XJSON::AnyType> doc(XJSON::Parse(text));
  if (doc) CheckDocument(doc.get(), folder);

  CheckSettingsStore(data, size, folder);
  fuzzenv::EmptyFolder(folder);
  return 0;
}
