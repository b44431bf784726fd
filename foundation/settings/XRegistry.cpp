#include "foundation/settings/XRegistry.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "foundation/settings/XJSON.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/os/XLockGuard.h"
#include "foundation/os/XMutex.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistryDoc.h"
#include "foundation/containers/XStrList.h"

namespace {

constexpr char kLocationVariable[] = "XCLASS_XREGISTRY_LOCATION";
constexpr wchar_t kDefaultLocation[] = L"~/.XRegistry";
constexpr wchar_t kUnspecifiedHive[] = L"UNSPEC";

// The process's view of the store. The mutex guards every field; a reader holds it from
// the freshness check until it has copied its result.
struct RegistryState {
    XMutex Mutex;
    XRegistryDoc* Cache = nullptr;
    // Counts the documents put into Cache: a snapshot scope knows the one it checked.
    uint64_t CacheSerial = 0;
    bool HasDefaultHive = false;
    XStr DefaultHive;
    XStr DefaultKey;
    ~RegistryState() { delete Cache; }
};

RegistryState& State() {
    static RegistryState state;
    return state;
}

// The thread's snapshot scopes and the cached document they found current (0: none yet).
thread_local int tSnapshotDepth = 0;
thread_local uint64_t tSnapshotSerial = 0;

// Raised whenever a value read before may read differently now: the cached document is
// dropped (after every write of this process) or replaced, or the default key changes.
std::atomic<uint64_t> gReadGeneration{1};

// Inside a snapshot scope the numbers a thread read, by hive, key and value name as the
// caller gave them, while gReadGeneration stays what it was then: a worker that reads the
// same few settings for every file of a long list then takes neither the process's lock
// nor a look into the document for each. Emptied when the outermost scope ends.
struct NumberRead {
    int64_t Value;
    bool Missing;
};
thread_local std::unordered_map<std::wstring, NumberRead> tNumbers;
thread_local uint64_t tNumbersGeneration = 0;

std::wstring NumberKey(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    std::wstring text;
    // A null text (the default) is told apart from an empty one.
    for (const wchar_t* part : {valueName, hive, key}) {
        text += part ? L'+' : L'-';
        if (part) text += part;
        text += L'\0';
    }
    return text;
}

// Called with the mutex held.
void FillDefaults(const RegistryState& state, const wchar_t* hive, const wchar_t* key, XStr& hiveOut, XStr& keyOut) {
    hiveOut = hive ? hive : (state.HasDefaultHive ? state.DefaultHive.p : kUnspecifiedHive);
    keyOut = key ? key : state.DefaultKey.p;
}


void ResolveLocked(const wchar_t* hive, const wchar_t* key, XStr& hiveOut, XStr& keyOut) {
    RegistryState& state = State();
    XLockGuard guard(state.Mutex);
    FillDefaults(state, hive, key, hiveOut, keyOut);
}

void DropCachedDocument() {
    RegistryState& state = State();
    XLockGuard guard(state.Mutex);
    delete state.Cache;
    state.Cache = nullptr;
    ++gReadGeneration;
}

// One exclusive load-modify-write of the file. The cache is dropped only after the file
// lock is released: no path waits for the process mutex while holding a file lock.
template <class Change>
bool WriteFrame(const wchar_t* hive, const wchar_t* key, Change change) {
    XStr hiveName;
    XStr keyPath;
    ResolveLocked(hive, key, hiveName, keyPath);
    bool ok;
    {
        XRegistryDoc doc;
        doc.LoadLocked(true);
        ok = doc.PrepareWrite();
        if (ok) {
            change(doc, hiveName, keyPath);
            ok = doc.WriteBack();
        }
        doc.Unlock();
    }
    DropCachedDocument();
    return ok;
}

}  // namespace

// The getters' frame: the process lock is held from the freshness check until the result
// has been copied out of the cached document.
struct XRegistryReader {
    // Runs read(root, hive, key) on the cached document with the defaults filled in.
    template <class Read>
    static auto WithCachedRoot(const wchar_t* hive, const wchar_t* key, Read read) {
        RegistryState& state = State();
        XLockGuard guard(state.Mutex);
        XStr hiveName;
        XStr keyPath;
        FillDefaults(state, hive, key, hiveName, keyPath);
        return read(XRegistry::Load(), hiveName, keyPath);
    }
};

// --- location and defaults ---

XStr XRegistry::GetFileLocation() {
    const char* value = std::getenv(kLocationVariable);
    XStr path = value && *value ? XNativePath::Decode(value) : XStr(kDefaultLocation);
    XPath::ExpandTilde(path);
    return path;
}

void XRegistry::SetFileLocation(const wchar_t* path, bool overwrite) {
    const std::string native = XNativePath::Encode(path ? path : L"");
    ::setenv(kLocationVariable, native.c_str(), overwrite ? 1 : 0);
}

bool XRegistry::IsFileLocationSet() { return std::getenv(kLocationVariable) != nullptr; }

void XRegistry::SetDefaultKey(const wchar_t* hive, const wchar_t* key) {
    RegistryState& state = State();
    XLockGuard guard(state.Mutex);
    state.HasDefaultHive = hive != nullptr;
    state.DefaultHive = hive ? hive : L"";
    state.DefaultKey = key ? key : L"";
    ++gReadGeneration;
}

void XRegistry::ResolveDefaults(const wchar_t* hive, const wchar_t* key, XStr& hiveOut, XStr& keyOut) {
    ResolveLocked(hive, key, hiveOut, keyOut);
}

void XRegistry::DropCache() { DropCachedDocument(); }

const XJSON::AnyType* XRegistry::Load() {
    RegistryState& state = State();
    XLockGuard guard(state.Mutex);
    if (tSnapshotDepth > 0 && state.Cache && tSnapshotSerial == state.CacheSerial)
        return state.Cache->Root;
    const XStr location = GetFileLocation();
    if (!state.Cache || !state.Cache->IsCurrent(location)) {
        XRegistryDoc* doc = new XRegistryDoc();
        doc->LoadLocked(false);
        delete state.Cache;
        state.Cache = doc;
        ++state.CacheSerial;
        ++gReadGeneration;
    }
    if (tSnapshotDepth > 0) tSnapshotSerial = state.CacheSerial;
    return state.Cache->Root;
}

XRegistry::SnapshotScope::SnapshotScope() {
    if (tSnapshotDepth++ == 0) tSnapshotSerial = 0;
}

XRegistry::SnapshotScope::~SnapshotScope() {
    if (--tSnapshotDepth == 0) {
        tSnapshotSerial = 0;
        tNumbers.clear();
        tNumbersGeneration = 0;
    }
}

// --- reading ---

int64_t XRegistry::GetDWORD(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key, bool* missing) {
    auto read = [&](bool* absent) {
        return XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
            return XRegistryDoc::NumberOf(XRegistryDoc::LookupValue(root, h, k, valueName), absent);
        });
    };
    if (tSnapshotDepth == 0) return read(missing);
    const uint64_t generation = gReadGeneration.load();
    if (tNumbersGeneration != generation) {
        tNumbers.clear();
        tNumbersGeneration = generation;
    }
    std::wstring name = NumberKey(valueName, hive, key);
    const auto at = tNumbers.find(name);
    if (at != tNumbers.end()) {
        if (missing) *missing = at->second.Missing;
        return at->second.Value;
    }
    bool absent = false;
    const int64_t value = read(&absent);
    if (missing) *missing = absent;
    // Kept only when nothing changed meanwhile (a write, a document loaded anew, as the
    // first read of a scope may do): the next read then reads the document again.
    if (gReadGeneration.load() == generation)
        tNumbers.emplace(std::move(name), NumberRead{value, absent});
    return value;
}

int64_t XRegistry::GetQWORD(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key, bool* missing) {
    return GetDWORD(valueName, hive, key, missing);
}

int32_t XRegistry::GetInt(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key, bool* missing) {
    return static_cast<int32_t>(GetDWORD(valueName, hive, key, missing));
}

void XRegistry::GetString(XStr& text, const wchar_t* valueName, const wchar_t* hive, const wchar_t* key,
                          bool* missing) {
    XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
        XRegistryDoc::StringOf(XRegistryDoc::LookupValue(root, h, k, valueName), text, missing);
        return 0;
    });
}

bool XRegistry::GetBinary(const wchar_t* valueName, void* buffer, uint32_t size, const wchar_t* hive,
                          const wchar_t* key) {
    return XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
        return XRegistryDoc::BinaryInto(XRegistryDoc::LookupValue(root, h, k, valueName), buffer, size);
    });
}

bool XRegistry::GetBinaryBuffer(const wchar_t* valueName, XMemBuffer& buffer, const wchar_t* hive,
                                const wchar_t* key) {
    return XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
        return XRegistryDoc::BinaryOf(XRegistryDoc::LookupValue(root, h, k, valueName), buffer);
    });
}

uint32_t XRegistry::GetBinarySize(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key,
                                  bool* missing) {
    return XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
        return XRegistryDoc::BinarySizeOf(XRegistryDoc::LookupValue(root, h, k, valueName), missing);
    });
}

bool XRegistry::GetStringList(XStrList& list, const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    return XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
        return XRegistryDoc::StringListOf(XRegistryDoc::LookupValue(root, h, k, valueName), list);
    });
}

bool XRegistry::ValueExists(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    return XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
        return XRegistryDoc::LookupValue(root, h, k, valueName) != nullptr;
    });
}

bool XRegistry::KeyExists(const wchar_t* hive, const wchar_t* key) {
    return XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
        XStrList components;
        XRegistryDoc::SplitKeyPath(h, k, components);
        return XRegistryDoc::FindKey(const_cast<XJSON::AnyType*>(root), components) != nullptr;
    });
}

bool XRegistry::EnumKeys(const wchar_t* hive, const wchar_t* key, XStrList& names) {
    return XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
        return XRegistryDoc::EnumNames(root, h, k, true, names);
    });
}

bool XRegistry::EnumValues(const wchar_t* hive, const wchar_t* key, XStrList& names) {
    return XRegistryReader::WithCachedRoot(hive, key, [&](const XJSON::AnyType* root, const XStr& h, const XStr& k) {
        return XRegistryDoc::EnumNames(root, h, k, false, names);
    });
}

// --- writing ---

bool XRegistry::SetDWORD(uint32_t value, const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    return WriteFrame(hive, key, [&](XRegistryDoc& doc, const XStr& h, const XStr& k) {
        doc.SetValue(h, k, valueName, new XJSON::Number(static_cast<double>(value)));
    });
}

bool XRegistry::SetInt(int32_t value, const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    return WriteFrame(hive, key, [&](XRegistryDoc& doc, const XStr& h, const XStr& k) {
        doc.SetValue(h, k, valueName, new XJSON::Number(static_cast<double>(value)));
    });
}

bool XRegistry::SetQWORD(int64_t value, const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    return WriteFrame(hive, key, [&](XRegistryDoc& doc, const XStr& h, const XStr& k) {
        doc.SetValue(h, k, valueName, new XJSON::Number(static_cast<double>(value)));
    });
}

bool XRegistry::SetString(const wchar_t* text, const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    return WriteFrame(hive, key, [&](XRegistryDoc& doc, const XStr& h, const XStr& k) {
        doc.SetValue(h, k, valueName, new XJSON::String(text));
    });
}

bool XRegistry::SetBinary(const wchar_t* valueName, const void* bytes, uint32_t count, const wchar_t* hive,
                          const wchar_t* key) {
    return WriteFrame(hive, key, [&](XRegistryDoc& doc, const XStr& h, const XStr& k) {
        doc.SetValue(h, k, valueName, XRegistryDoc::MakeBinary(bytes, count));
    });
}

bool XRegistry::SetStringList(const XStrList& list, const wchar_t* valueName, const wchar_t* hive,
                              const wchar_t* key) {
    return WriteFrame(hive, key, [&](XRegistryDoc& doc, const XStr& h, const XStr& k) {
        doc.SetValue(h, k, valueName, XRegistryDoc::MakeStringList(list));
    });
}

bool XRegistry::DeleteValue(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    return WriteFrame(hive, key,
                      [&](XRegistryDoc& doc, const XStr& h, const XStr& k) { doc.DeleteValue(h, k, valueName); });
}

bool XRegistry::DeleteKey(const wchar_t* hive, const wchar_t* key, const wchar_t* subKeyName) {
    return WriteFrame(hive, key,
                      [&](XRegistryDoc& doc, const XStr& h, const XStr& k) { doc.DeleteKey(h, k, subKeyName); });
}
