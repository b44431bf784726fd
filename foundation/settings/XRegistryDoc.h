#pragma once

#include <cstdint>

#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

class XMemBuffer;
class XStrList;
namespace XJSON {
class AnyType;
class Object;
}  // namespace XJSON

// One loaded copy of the settings file, and the key-path rules of the settings store
// (shared by XRegistry and XRegistryTransaction).
class XRegistryDoc {
public:
    // Which file was read. Every write replaces the file by a rename, so a new inode (and
    // a new change time) tells a changed file apart even within one second.
    struct FileStamp {
        uint64_t Device = 0;
        uint64_t Inode = 0;
        int64_t Size = -1;
        int64_t ModifiedSec = 0;
        int64_t ModifiedNsec = 0;
        int64_t ChangedSec = 0;
        int64_t ChangedNsec = 0;
        bool operator==(const FileStamp& other) const;
    };

    // How the last load went.
    enum class LoadResult {
        Loaded,      // Root is the document (an empty Object for a new or empty file)
        Unreadable,  // lock or settings file could not be opened, locked or read; Root null
        Foreign,     // the file held something that is not a settings document; Root empty
    };

    XStr Path;
    XFile LockFile;
    XJSON::AnyType* Root = nullptr;  // owned; null reads as JSON null (nothing found)
    bool Dirty = false;
    FileStamp Stamp;
    LoadResult Result = LoadResult::Unreadable;
    int LoadError = 0;  // errno of a load that found the file unreadable

    XRegistryDoc() = default;
    ~XRegistryDoc();
    XRegistryDoc(const XRegistryDoc&) = delete;
    XRegistryDoc& operator=(const XRegistryDoc&) = delete;

    // Loads the file at the current location under a shared (reader) or exclusive (writer)
    // lock of the lock file; a writer keeps its lock until Unlock. True when Root is usable.
    bool LoadLocked(bool exclusive);
    // For a writer: the document may be modified. A file that could not be read refuses
    // (nothing it held may be lost); a foreign file is moved aside first.
    bool PrepareWrite();
    // Writes a dirty document back through an atomic rewrite; true when nothing needed
    // writing or the write succeeded.
    bool WriteBack();
    void Unlock() { LockFile.Close(); }

    // Whether the file at Path is still the one that was loaded (a load that failed never is).
    bool IsCurrent(const XStr& location) const;
    static bool StampOf(const XStr& path, FileStamp& stamp);

    // --- key paths ---
    // [hive, key components...]: leading backslashes of the key are dropped, empty pieces
    // between two backslashes kept, trailing empty pieces dropped.
    static void SplitKeyPath(const XStr& hive, const XStr& key, XStrList& components);
    // The key's object, or null when a component is missing (reading).
    static XJSON::Object* FindKey(XJSON::AnyType* root, const XStrList& components, int64_t count = -1);
    // The same, creating missing components (a root that is not an Object becomes one).
    static XJSON::Object* MakeKey(XJSON::AnyType*& root, const XStrList& components, int64_t count = -1);
    // Index of the first member matching ignoring ASCII case whose value is (sub-key) or is
    // not (value) an Object; -1 when none.
    static int64_t FindSubKey(const XJSON::Object* key, const wchar_t* name);
    static int64_t FindValue(const XJSON::Object* key, const wchar_t* name);
    // The value, or null when absent.
    static const XJSON::AnyType* LookupValue(const XJSON::AnyType* root, const XStr& hive, const XStr& key,
                                             const wchar_t* name);

    // --- reading values ---
    static int64_t NumberOf(const XJSON::AnyType* value, bool* missing);
    static void StringOf(const XJSON::AnyType* value, XStr& text, bool* missing);
    // False when the value is not a string or does not decode.
    static bool BinaryOf(const XJSON::AnyType* value, XMemBuffer& bytes);
    // True only when the value decodes to exactly `size` bytes.
    static bool BinaryInto(const XJSON::AnyType* value, void* buffer, uint32_t size);
    static uint32_t BinarySizeOf(const XJSON::AnyType* value, bool* missing);
    static bool StringListOf(const XJSON::AnyType* value, XStrList& list);
    static bool EnumNames(const XJSON::AnyType* root, const XStr& hive, const XStr& key, bool subKeys,
                          XStrList& names);

    // --- stored forms of the typed values ---
    static XJSON::AnyType* MakeBinary(const void* bytes, uint32_t count);
    static XJSON::AnyType* MakeStringList(const XStrList& list);

    // --- changes (each sets Dirty when it changed something) ---
    // Takes ownership of value.
    void SetValue(const XStr& hive, const XStr& key, const wchar_t* name, XJSON::AnyType* value);
    void DeleteValue(const XStr& hive, const XStr& key, const wchar_t* name);
    void DeleteKey(const XStr& hive, const XStr& key, const wchar_t* subKeyName);
    void CopyKey(const XStr& hive, const XStr& fromPath, const XStr& toPath);

    // A problem the user should hear of, as a line of the application log (the settings
    // store has no other way to tell).
    static void Report(const XStr& text);
};
