#include "foundation/settings/XRegistryTransaction.h"

#include <new>

#include "foundation/settings/XJSON.h"
#include "foundation/containers/XList.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/settings/XRegistryDoc.h"
#include "foundation/containers/XStrList.h"

// One queued change. No flag set means: set Value.
struct XRegistryOp {
    XStr Hive;
    XStr Key;  // for Copy: the source path
    XStr Name;  // for DeleteKey: the sub-key; for Copy: the target path
    XJSON::AnyType* Value = nullptr;
    bool DeleteValue = false;
    bool DeleteKey = false;
    bool Copy = false;

    XRegistryOp() = default;
    XRegistryOp(const XRegistryOp&) = delete;
    XRegistryOp& operator=(const XRegistryOp&) = delete;
    ~XRegistryOp() { delete Value; }

    // Applies the change to the document; with consume the value moves into it, otherwise
    // a copy does.
    void ApplyTo(XRegistryDoc& doc, bool consume) {
        if (Copy) {
            doc.CopyKey(Hive, Key, Name);
        } else if (DeleteKey) {
            doc.DeleteKey(Hive, Key, Name.p);
        } else if (DeleteValue) {
            doc.DeleteValue(Hive, Key, Name.p);
        } else {
            XJSON::AnyType* value = consume ? Value : (Value ? Value->Clone() : nullptr);
            if (consume) Value = nullptr;
            doc.SetValue(Hive, Key, Name.p, value);
        }
    }
};

class XRegistryTransactionImpl {
public:
    XList Ops;  // XRegistryOp*, in the order queued

    ~XRegistryTransactionImpl() { Clear(); }

    void Clear() {
        for (int64_t i = 0; i < Ops.Count(); ++i) delete static_cast<XRegistryOp*>(Ops.GetAt(i));
        Ops.RemoveAll();
    }

    XRegistryOp* Queue(const wchar_t* hive, const wchar_t* key) {
        XRegistryOp* op = new XRegistryOp();
        XRegistry::ResolveDefaults(hive, key, op->Hive, op->Key);
        if (Ops.Add(op) < 0) {
            delete op;
            return nullptr;
        }
        return op;
    }

    void QueueSet(const wchar_t* hive, const wchar_t* key, const wchar_t* name, XJSON::AnyType* value) {
        XRegistryOp* op = Queue(hive, key);
        if (!op) {
            delete value;
            return;
        }
        op->Name = name ? name : L"";
        op->Value = value;
    }

    // Runs read(root) on a fresh copy of the file with the queue applied.
    template <class Read>
    auto ReadAfterQueue(Read read) const {
        XRegistryDoc doc;
        doc.LoadLocked(false);
        for (int64_t i = 0; i < Ops.Count(); ++i) static_cast<XRegistryOp*>(Ops.GetAt(i))->ApplyTo(doc, false);
        return read(static_cast<const XJSON::AnyType*>(doc.Root));
    }
};

XRegistryTransaction::XRegistryTransaction() : Impl(new XRegistryTransactionImpl()) {}

XRegistryTransaction::~XRegistryTransaction() { delete Impl; }

void XRegistryTransaction::SetDWORD(uint32_t value, const wchar_t* valueName, const wchar_t* hive,
                                    const wchar_t* key) {
    Impl->QueueSet(hive, key, valueName, new XJSON::Number(static_cast<double>(value)));
}

void XRegistryTransaction::SetInt(int32_t value, const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    Impl->QueueSet(hive, key, valueName, new XJSON::Number(static_cast<double>(value)));
}

void XRegistryTransaction::SetQWORD(int64_t value, const wchar_t* valueName, const wchar_t* hive,
                                    const wchar_t* key) {
    Impl->QueueSet(hive, key, valueName, new XJSON::Number(static_cast<double>(value)));
}

void XRegistryTransaction::SetString(const wchar_t* text, const wchar_t* valueName, const wchar_t* hive,
                                     const wchar_t* key) {
    Impl->QueueSet(hive, key, valueName, new XJSON::String(text));
}

void XRegistryTransaction::SetBinary(const wchar_t* valueName, const void* bytes, uint32_t count,
                                     const wchar_t* hive, const wchar_t* key) {
    Impl->QueueSet(hive, key, valueName, XRegistryDoc::MakeBinary(bytes, count));
}

void XRegistryTransaction::SetStringList(const XStrList& list, const wchar_t* valueName, const wchar_t* hive,
                                         const wchar_t* key) {
    Impl->QueueSet(hive, key, valueName, XRegistryDoc::MakeStringList(list));
}

void XRegistryTransaction::DeleteValue(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) {
    XRegistryOp* op = Impl->Queue(hive, key);
    if (!op) return;
    op->Name = valueName ? valueName : L"";
    op->DeleteValue = true;
}

void XRegistryTransaction::DeleteKey(const wchar_t* hive, const wchar_t* key, const wchar_t* subKeyName) {
    XRegistryOp* op = Impl->Queue(hive, key);
    if (!op) return;
    op->Name = subKeyName ? subKeyName : L"";
    op->DeleteKey = true;
}

void XRegistryTransaction::Copy(const wchar_t* hive, const wchar_t* fromPath, const wchar_t* toPath) {
    // The paths are whole key paths: only the hive takes its default.
    XRegistryOp* op = Impl->Queue(hive, L"");
    if (!op) return;
    op->Key = fromPath ? fromPath : L"";
    op->Name = toPath ? toPath : L"";
    op->Copy = true;
}

bool XRegistryTransaction::Commit() {
    if (Impl->Ops.Count() == 0) return true;
    bool ok;
    {
        XRegistryDoc doc;
        doc.LoadLocked(true);
        ok = doc.PrepareWrite();
        if (ok) {
            for (int64_t i = 0; i < Impl->Ops.Count(); ++i)
                static_cast<XRegistryOp*>(Impl->Ops.GetAt(i))->ApplyTo(doc, true);
            ok = doc.WriteBack();
        }
        doc.Unlock();
    }
    XRegistry::DropCache();
    Impl->Clear();
    return ok;
}

// --- reading as after the queue ---

int64_t XRegistryTransaction::GetDWORD(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key,
                                       bool* missing) const {
    XStr h, k;
    XRegistry::ResolveDefaults(hive, key, h, k);
    return Impl->ReadAfterQueue([&](const XJSON::AnyType* root) {
        return XRegistryDoc::NumberOf(XRegistryDoc::LookupValue(root, h, k, valueName), missing);
    });
}

int32_t XRegistryTransaction::GetInt(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key,
                                     bool* missing) const {
    return static_cast<int32_t>(GetDWORD(valueName, hive, key, missing));
}

int64_t XRegistryTransaction::GetQWORD(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key,
                                       bool* missing) const {
    return GetDWORD(valueName, hive, key, missing);
}

void XRegistryTransaction::GetString(XStr& text, const wchar_t* valueName, const wchar_t* hive, const wchar_t* key,
                                     bool* missing) const {
    XStr h, k;
    XRegistry::ResolveDefaults(hive, key, h, k);
    Impl->ReadAfterQueue([&](const XJSON::AnyType* root) {
        XRegistryDoc::StringOf(XRegistryDoc::LookupValue(root, h, k, valueName), text, missing);
        return 0;
    });
}

bool XRegistryTransaction::GetBinary(const wchar_t* valueName, void* buffer, uint32_t size, const wchar_t* hive,
                                     const wchar_t* key) const {
    XStr h, k;
    XRegistry::ResolveDefaults(hive, key, h, k);
    return Impl->ReadAfterQueue([&](const XJSON::AnyType* root) {
        return XRegistryDoc::BinaryInto(XRegistryDoc::LookupValue(root, h, k, valueName), buffer, size);
    });
}

bool XRegistryTransaction::GetBinaryBuffer(const wchar_t* valueName, XMemBuffer& buffer, const wchar_t* hive,
                                           const wchar_t* key) const {
    XStr h, k;
    XRegistry::ResolveDefaults(hive, key, h, k);
    return Impl->ReadAfterQueue([&](const XJSON::AnyType* root) {
        return XRegistryDoc::BinaryOf(XRegistryDoc::LookupValue(root, h, k, valueName), buffer);
    });
}

bool XRegistryTransaction::GetStringList(XStrList& list, const wchar_t* valueName, const wchar_t* hive,
                                         const wchar_t* key) const {
    XStr h, k;
    XRegistry::ResolveDefaults(hive, key, h, k);
    return Impl->ReadAfterQueue([&](const XJSON::AnyType* root) {
        return XRegistryDoc::StringListOf(XRegistryDoc::LookupValue(root, h, k, valueName), list);
    });
}

bool XRegistryTransaction::ValueExists(const wchar_t* valueName, const wchar_t* hive, const wchar_t* key) const {
    XStr h, k;
    XRegistry::ResolveDefaults(hive, key, h, k);
    return Impl->ReadAfterQueue([&](const XJSON::AnyType* root) {
        return XRegistryDoc::LookupValue(root, h, k, valueName) != nullptr;
    });
}

bool XRegistryTransaction::KeyExists(const wchar_t* hive, const wchar_t* key) const {
    XStr h, k;
    XRegistry::ResolveDefaults(hive, key, h, k);
    return Impl->ReadAfterQueue([&](const XJSON::AnyType* root) {
        XStrList components;
        XRegistryDoc::SplitKeyPath(h, k, components);
        return XRegistryDoc::FindKey(const_cast<XJSON::AnyType*>(root), components) != nullptr;
    });
}
