#pragma once

#include <cstdint>

#include "foundation/text/XStr.h"

class XMemBuffer;
class XStrList;
class XRegistryTransactionImpl;

// Several changes to the settings store made in one locked load-modify-write. Changes are
// queued (null hive and key take the defaults at the moment of queueing) and applied in
// order by Commit; the getters read the store as it would be after the queue, without
// writing. Destroying a transaction discards what is still queued.
class XRegistryTransaction {
public:
    XRegistryTransaction();
    ~XRegistryTransaction();
    XRegistryTransaction(const XRegistryTransaction&) = delete;
    XRegistryTransaction& operator=(const XRegistryTransaction&) = delete;

    void SetDWORD(uint32_t value, const wchar_t* valueName, const wchar_t* hive = nullptr,
                  const wchar_t* key = nullptr);
    void SetInt(int32_t value, const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr);
    void SetQWORD(int64_t value, const wchar_t* valueName, const wchar_t* hive = nullptr,
                  const wchar_t* key = nullptr);
    void SetString(const wchar_t* text, const wchar_t* valueName, const wchar_t* hive = nullptr,
                   const wchar_t* key = nullptr);
    void SetBinary(const wchar_t* valueName, const void* bytes, uint32_t count, const wchar_t* hive = nullptr,
                   const wchar_t* key = nullptr);
    void SetStringList(const XStrList& list, const wchar_t* valueName, const wchar_t* hive = nullptr,
                       const wchar_t* key = nullptr);
    void DeleteValue(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr);
    void DeleteKey(const wchar_t* hive, const wchar_t* key, const wchar_t* subKeyName);
    // Copies the key at fromPath (its last component names it) to toPath (its last
    // component is the new name), replacing a sub-key of that name. Only the hive is
    // defaulted.
    void Copy(const wchar_t* hive, const wchar_t* fromPath, const wchar_t* toPath);

    // Applies the queue in one write, then empties it (also when the write failed). True
    // when the queue was empty or the file was written.
    bool Commit();

    int64_t GetDWORD(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr,
                     bool* missing = nullptr) const;
    int32_t GetInt(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr,
                   bool* missing = nullptr) const;
    int64_t GetQWORD(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr,
                     bool* missing = nullptr) const;
    void GetString(XStr& text, const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr,
                   bool* missing = nullptr) const;
    bool GetBinary(const wchar_t* valueName, void* buffer, uint32_t size, const wchar_t* hive = nullptr,
                   const wchar_t* key = nullptr) const;
    bool GetBinaryBuffer(const wchar_t* valueName, XMemBuffer& buffer, const wchar_t* hive = nullptr,
                         const wchar_t* key = nullptr) const;
    bool GetStringList(XStrList& list, const wchar_t* valueName, const wchar_t* hive = nullptr,
                       const wchar_t* key = nullptr) const;
    bool ValueExists(const wchar_t* valueName, const wchar_t* hive = nullptr, const wchar_t* key = nullptr) const;
    bool KeyExists(const wchar_t* hive = nullptr, const wchar_t* key = nullptr) const;

private:
    XRegistryTransactionImpl* Impl;
};
