#pragma once

#include <cstdint>

#include "foundation/text/XStr.h"

class XMemBuffer;
class XStrList;
namespace XJSON {
class AnyType;
}  // namespace XJSON

// The settings store: registry-style values under backslash-separated key paths inside
// named hives ("HKCU"), kept as one JSON document in one file that the application and
// every converter child share.
//
// Reads go through a per-process copy that is reloaded when the file changes; every write
// is a load-modify-write under an exclusive lock on the companion file "<location>.lock",
// replacing the settings file in one rename. Key and value names compare ignoring ASCII
// case and keep the case they were first written with.
//
// A null hive or key takes the default set with SetDefaultKey; with no default hive the
// hive is "UNSPEC". The `missing` flags (may be null) tell whether the value was absent or
// of another JSON type; the result is then 0 or empty.
//
// A write never throws away settings it could not read: when the settings file exists but
// cannot be read, the write fails (and says so on the log); a file that is not a settings
// document is moved aside to "<location>.corrupt" before a new one is started.
class XRegistry {
public:
    // --- reading ---
    static int64_t GetDWORD(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr,
                            bool* missing = nullptr);
    static int64_t GetQWORD(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr,
                            bool* missing = nullptr);
    static int32_t GetInt(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr,
                          bool* missing = nullptr);
    static void GetString(XStr& text, const wchar_t* valueName, const wchar_t* hive = nullptr,
                          const wchar_t* key = nullptr, bool* missing = nullptr);
    // True only when the stored data decodes to exactly `size` bytes.
    static bool GetBinary(const wchar_t* valueName, void* buffer, uint32_t size, const wchar_t* hive = nullptr,
                          const wchar_t* key = nullptr);
    static bool GetBinaryBuffer(const wchar_t* valueName, XMemBuffer& buffer, const wchar_t* hive = nullptr,
                                const wchar_t* key = nullptr);
    static uint32_t GetBinarySize(const wchar_t* valueName, const wchar_t* hive = nullptr,
                                  const wchar_t* key = nullptr, bool* missing = nullptr);
    // When the value is an array: the list is cleared and gets each element's text
    // (non-strings as empty texts). False otherwise, leaving the list alone.
    static bool GetStringList(XStrList& list, const wchar_t* valueName, const wchar_t* hive = nullptr,
                              const wchar_t* key = nullptr);
    static bool ValueExists(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr);
    static bool KeyExists(const wchar_t* hive = nullptr, const wchar_t* key = nullptr);
    // The list is cleared and gets the sub-key (value) names in stored order; false when
    // the key does not exist.
    static bool EnumKeys(const wchar_t* hive, const wchar_t* key, XStrList& names);
    static bool EnumValues(const wchar_t* hive, const wchar_t* key, XStrList& names);

    // --- writing: one locked load-modify-write each; false when the file was not written ---
    static bool SetDWORD(uint32_t value, const wchar_t* valueName, const wchar_t* hive = nullptr,
                         const wchar_t* key = nullptr);
    static bool SetInt(int32_t value, const wchar_t* valueName, const wchar_t* hive = nullptr,
                       const wchar_t* key = nullptr);
    static bool SetQWORD(int64_t value, const wchar_t* valueName, const wchar_t* hive = nullptr,
                         const wchar_t* key = nullptr);
    static bool SetString(const wchar_t* text, const wchar_t* valueName, const wchar_t* hive = nullptr,
                          const wchar_t* key = nullptr);
    // Stored as standard Base64 text.
    static bool SetBinary(const wchar_t* valueName, const void* bytes, uint32_t count, const wchar_t* hive = nullptr,
                          const wchar_t* key = nullptr);
    static bool SetStringList(const XStrList& list, const wchar_t* valueName, const wchar_t* hive = nullptr,
                              const wchar_t* key = nullptr);
    // Removes the first value of that name; true also when there was nothing to remove.
    static bool DeleteValue(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr);
    // Removes the key's first sub-key of that name with everything below it.
    static bool DeleteKey(const wchar_t* hive, const wchar_t* key, const wchar_t* subKeyName);

    // --- location and defaults ---
    // "XCLASS_XREGISTRY_LOCATION" when set, else "~/.XRegistry", with "~" expanded.
    static XStr GetFileLocation();
    static void SetFileLocation(const wchar_t* path, bool overwrite);
    static bool IsFileLocationSet();
    // The hive and key that null arguments stand for (both copied).
    static void SetDefaultKey(const wchar_t* hive, const wchar_t* key);

    // While one is alive on a thread, that thread's reads check the settings file for
    // changes by other processes only once: later reads take the copy the first one found
    // current (the process's own writes are still seen at once). For loops that read a
    // few settings per item of a long list, where each check is a look at the file.
    class SnapshotScope {
    public:
        SnapshotScope();
        ~SnapshotScope();
        SnapshotScope(const SnapshotScope&) = delete;
        SnapshotScope& operator=(const SnapshotScope&) = delete;
    };

private:
    friend class XRegistryTransaction;
    friend class XRegistryTransactionImpl;
    friend struct XRegistryReader;
    // The hive and key an operation addresses, with the defaults filled in.
    static void ResolveDefaults(const wchar_t* hive, const wchar_t* key, XStr& hiveOut, XStr& keyOut);
    // Drops the process's cached copy, so that the next read loads the file again.
    static void DropCache();
    // The cached document's root, reloaded first when the file at the current location is
    // no longer the one that was read; null when the file could not be read. The caller
    // holds the process's settings lock (the lock is recursive) until it has copied what
    // it read, since the next reload frees the root.
    static const XJSON::AnyType* Load();
};
