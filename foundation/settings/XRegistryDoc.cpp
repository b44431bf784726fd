/*
 * Loads the settings document from disk, finds and edits values in its JSON tree, and writes it
 * back whole. A writer calls LoadLocked(true), then PrepareWrite, then the change methods, then
 * WriteBack, and Unlock last; a reader loads with a shared lock that is gone once the bytes are in
 * memory. Result decides whether a write may go ahead, and Dirty whether WriteBack touches the
 * file. A key path is split into components, walked from Root object by object, and its last
 * object searched for the name. Sub-keys are members that hold an Object, values are the other
 * members.
 */
#include "foundation/settings/XRegistryDoc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/settings/AppLog.h"
#include "foundation/text/XBase64.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/settings/XJSON.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/text/XStrConv.h"
#include "foundation/containers/XStrList.h"

namespace {

// A wide string holds fewer than 2^31 characters; a settings file that could not become
// one is treated as unreadable (and therefore never overwritten).
constexpr int64_t kMaxFileBytes = 0x7FFFFFF0;
// How many set-aside copies of damaged settings files are kept before the newest replaces
// the first.
constexpr int kMaxAsideCopies = 10;

// Shared by the load (fstat) and by StampOf (stat), so that both sides of a comparison are filled
// from the same fields.
void FillStamp(const struct stat& st, XRegistryDoc::FileStamp& stamp) {
    stamp.Device = static_cast<uint64_t>(st.st_dev);
    stamp.Inode = static_cast<uint64_t>(st.st_ino);
    stamp.Size = static_cast<int64_t>(st.st_size);
    stamp.ModifiedSec = static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp.ModifiedNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    stamp.ChangedSec = static_cast<int64_t>(st.st_ctim.tv_sec);
    stamp.ChangedNsec = static_cast<int64_t>(st.st_ctim.tv_nsec);
}

// Gives the system's message in brackets, such as " (No such file or directory)" for ENOENT, and
// nothing for 0, so that callers can append it without a test.
XStr ErrnoSuffix(int error) {
    if (error == 0) return XStr();
    XStr text(L" (");
    text += XStr(std::strerror(error), true);
    text += L")";
    return text;
}

// The file's text as this store reads it. Editors that save with a byte-order mark, or
// leave a stray byte of another encoding inside a value, still hand back a settings
// document: the mark is skipped and each damaged byte sequence reads as U+FFFD. Were the
// whole file refused instead, it would be set aside and every setting would start over.
XStr DecodeSettingsText(const char* bytes, size_t length) {
    // The length is tested first, so no byte is looked at when there are fewer than three.
    if (length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) {
        bytes += 3;
        length -= 3;
    }
    // Each decoded character takes at least one byte, so `length` wide characters are room enough;
    // the resize then cuts the string to what was really written.
    std::wstring wide(length, L'\0');
    wide.resize(XStrConv::DecodeReplacing(bytes, length, wide.data()));
    return XStr(wide.c_str());
}

}  // namespace

// A default stamp has Size -1, which no real file has, so it matches no file on disk.
bool XRegistryDoc::FileStamp::operator==(const FileStamp& other) const {
    return Device == other.Device && Inode == other.Inode && Size == other.Size && ModifiedSec == other.ModifiedSec &&
           ModifiedNsec == other.ModifiedNsec && ChangedSec == other.ChangedSec && ChangedNsec == other.ChangedNsec;
}

// Changes that were not written back are dropped here; only WriteBack saves them.
XRegistryDoc::~XRegistryDoc() { delete Root; }

void XRegistryDoc::Report(const XStr& text) {
    XStr line(L"Settings store: ");
    line += text;
    line += L"\n";
    AppLog::WriteNotice(line.GetUTF8());
}

// Looks at the path without taking the lock, and leaves `stamp` alone when the file cannot be
// examined.
bool XRegistryDoc::StampOf(const XStr& path, FileStamp& stamp) {
    struct stat st;
    const std::string native = XNativePath::Encode(path.p);
    if (::stat(native.c_str(), &st) != 0) return false;
    FillStamp(st, stamp);
    return true;
}

// A Foreign load can be current too: as long as the damaged file stays the same, there is no point
// in parsing it again. A changed location or a file that is gone makes the copy stale.
bool XRegistryDoc::IsCurrent(const XStr& location) const {
    if (Result == LoadResult::Unreadable || !(Path == location)) return false;
    FileStamp now;
    return StampOf(location, now) && now == Stamp;
}

// Everything is reset before the first step that can fail, so each early return leaves Root null
// and Result Unreadable, which PrepareWrite relies on to refuse the write. Path is fixed here for
// the whole cycle: WriteBack writes to the file that was read, even if the location is changed in
// between.
bool XRegistryDoc::LoadLocked(bool exclusive) {
    delete Root;
    Root = nullptr;
    Dirty = false;
    Stamp = FileStamp();
    Result = LoadResult::Unreadable;
    LoadError = 0;
    Path = XRegistry::GetFileLocation();

    // The settings file itself is never locked: it is replaced by renames, so a lock on it
    // would be a lock on a file that is about to be gone.
    const XStr lockPath = Path + L".lock";
    // The open itself takes no lock; the Lock call below does, shared for a reader and exclusive
    // for a writer.
    if (!LockFile.Open(lockPath.p, XFile::kRead | XFile::kWrite, XFile::kOpenAlways | XFile::kNoLock)) {
        LoadError = errno;
        return false;
    }
    if (!LockFile.Lock(exclusive, false)) {
        // errno is taken before Close, which may change it; the same order is kept at each failure
        // below.
        LoadError = errno;
        LockFile.Close();
        return false;
    }

    XMemBuffer bytes;
    int64_t have = 0;
    {
        XFile file;
        struct stat st;
        if (!file.Open(Path.p, XFile::kRead, XFile::kOpenAlways | XFile::kNoLock) || ::fstat(file.Fd, &st) != 0) {
            LoadError = errno;
            LockFile.Close();
            return false;
        }
        // Only a regular file that fits a wide string is read. A size of 0x7FFFFFF0 still passes,
        // one byte more gives EFBIG; anything that is not a regular file reports EISDIR.
        if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
            LoadError = S_ISREG(st.st_mode) ? EFBIG : EISDIR;
            LockFile.Close();
            return false;
        }
        // The stamp comes from the open descriptor, not from the path, so it describes the very
        // file whose bytes are read next, even if another program replaces the path meanwhile.
        FillStamp(st, Stamp);
        const int64_t size = static_cast<int64_t>(st.st_size);
        if (size > 0 && !bytes.Alloc(static_cast<uint64_t>(size))) {
            LoadError = ENOMEM;
            LockFile.Close();
            return false;
        }
        int from = XFile::kFromStart;
        // A read may return fewer bytes than asked for, so this goes on until the size from fstat
        // is reached. The casts to 32 bits hold because of the size limit above. An early end of
        // file is no error: the text is then made from the `have` bytes that came.
        while (have < size) {
            bool failed = false;
            const int32_t n = file.Read(bytes.data + have, static_cast<uint32_t>(size - have), from, &failed);
            if (failed) {
                LoadError = errno;
                LockFile.Close();
                return false;
            }
            if (n <= 0) break;
            have += n;
            from = XFile::kFromCurrent;
        }
    }
    // A reader needs the lock only while reading, so parsing does not hold up writers. A writer
    // keeps it, or another process could save between this load and WriteBack and have its change
    // overwritten.
    if (!exclusive) LockFile.Close();

    const XStr text = DecodeSettingsText(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(have));
    if (text.IsEmpty()) {
        // A new file, or one an editor left holding nothing but its byte-order mark.
        Root = new XJSON::Object();
        Result = LoadResult::Loaded;
        return true;
    }
    // Valid JSON is not enough: a file holding [1, 2] parses but is not an Object, so it ends up
    // Foreign just like text that does not parse.
    XJSON::AnyType* parsed = XJSON::Parse(text);
    if (parsed && parsed->TypeOf() == XJSON::typeObject) {
        Root = parsed;
        Result = LoadResult::Loaded;
    } else {
        delete parsed;
        // Reads of a foreign file find an empty document. Its bytes are still on disk at this
        // point, so a writer must pass PrepareWrite before WriteBack replaces them.
        Root = new XJSON::Object();
        Result = LoadResult::Foreign;
    }
    return true;
}

// Must come after an exclusive load and before WriteBack, while the lock is still held. When it
// returns false the caller must not write.
bool XRegistryDoc::PrepareWrite() {
    if (Result == LoadResult::Unreadable) {
        const int err = LoadError;
        XStr text(L"the settings file \"");
        text += Path;
        text += L"\" could not be read; the change was not saved, so that nothing it holds is lost";
        text += ErrnoSuffix(err);
        Report(text);
        return false;
    }
    if (Result == LoadResult::Loaded) return true;

    // Not a settings document (damaged, cut off, or something else altogether): keep its
    // bytes beside it before a new document takes its place. Earlier copies are kept too;
    // only when all names are taken does the newest replace the first.
    XStr aside;
    bool moved = false;
    // Tries "<path>.corrupt", then "<path>.corrupt.1" up to "<path>.corrupt.9", ten names in all.
    // Only EEXIST leads on to the next name; any other error ends the loop at once.
    for (int n = 0; n < kMaxAsideCopies && !moved; ++n) {
        aside = Path + L".corrupt";
        if (n > 0) {
            aside += L".";
            aside += XStr2Number::Int_Str(n);
        }
        moved = XPath::MoveFileNoReplace(Path, aside);
        if (!moved && errno != EEXIST) break;
    }
    // errno is still that of the last attempt, so EEXIST here means that all ten names were taken.
    // Nothing that could change errno may be put between the loop and this test.
    if (!moved && errno == EEXIST) {
        aside = Path + L".corrupt";
        moved = XPath::MoveFile(Path, aside);
    }
    if (!moved) {
        // Saved first, since building the message may change errno.
        const int err = errno;
        XStr text(L"the settings file \"");
        text += Path;
        text += L"\" is damaged and could not be moved aside; the change was not saved";
        text += ErrnoSuffix(err);
        Report(text);
        return false;
    }
    XStr text(L"the settings file \"");
    text += Path;
    text += L"\" was damaged; it was kept as \"";
    text += aside;
    text += L"\" and a new one was started";
    Report(text);
    // Root is already an empty Object, so from here on it counts as an ordinary loaded document,
    // and a second call does not move anything again.
    Result = LoadResult::Loaded;
    return true;
}

namespace {

// The settings may hold what is the user's alone (accounts of destinations, the paths of
// the library): the file is readable by its owner only, from the moment its temporary
// copy exists, whatever the process's umask.
bool WriteOwnerOnly(const wchar_t* target, const char* bytes, size_t count) {
    XFileRewrite rewrite;
    if (!rewrite.Begin(target)) return false;
    // The mode is set before the first byte is written, so the contents are never in a file with
    // wider permissions.
    bool ok = fchmod(rewrite.Fd, S_IRUSR | S_IWUSR) == 0;
    constexpr size_t kChunk = 1 << 20;
    // Writes pieces of at most 1 MiB, which keeps each count within 32 bits; 2.5 MiB goes out as
    // 1, 1 and 0.5 MiB.
    while (ok && count > 0) {
        const size_t chunk = count > kChunk ? kChunk : count;
        ok = rewrite.Write(bytes, static_cast<uint32_t>(chunk), XFile::kFromCurrent);
        bytes += chunk;
        count -= chunk;
    }
    if (!ok) {
        // Discard may change errno, and WriteBack reports the errno of the step that failed.
        const int err = errno;
        rewrite.Discard();
        errno = err;
        return false;
    }
    return rewrite.Finish();
}

}  // namespace

// On failure Dirty stays set, so the change still counts as unsaved. On success Stamp keeps the
// values of the load, so IsCurrent is false for this copy afterwards: the rewrite put a new file
// at Path.
bool XRegistryDoc::WriteBack() {
    if (!Dirty) return true;
    // Without an open lock file (after a reader's load or after Unlock) the document may be out of
    // date, so it is not written.
    if (LockFile.Fd < 0 || !Root) return false;
    XStr text = Root->Write();
    const char* bytes = text.GetUTF8();
    if (!WriteOwnerOnly(Path.p, bytes, std::strlen(bytes))) {
        const int err = errno;
        XStr line(L"the settings file \"");
        line += Path;
        line += L"\" could not be written";
        line += ErrnoSuffix(err);
        Report(line);
        return false;
    }
    Dirty = false;
    return true;
}

// --- key paths ---

void XRegistryDoc::SplitKeyPath(const XStr& hive, const XStr& key, XStrList& components) {
    components.RemoveAll();
    components.Add(hive);
    // For hive "HKCU" and key "\A\\B\" the leading backslash is skipped, the rest splits into "A",
    // "", "B" and "", and the last empty piece is dropped, which leaves HKCU, A, "", B.
    const wchar_t* rest = key.p;
    while (*rest == L'\\') ++rest;
    // An empty key, or one of backslashes only, addresses the hive itself.
    if (!*rest) return;
    XStrList pieces;
    pieces.Split(rest, L"\\");
    int64_t count = pieces.Count();
    while (count > 0 && pieces.GetAt(count - 1)->IsEmpty()) --count;
    for (int64_t i = 0; i < count; ++i) components.Add(pieces.GetText(i));
}

// A null key gives -1, so callers can pass on the result of a FindKey that found nothing. A null
// name stands for the empty name.
int64_t XRegistryDoc::FindSubKey(const XJSON::Object* key, const wchar_t* name) {
    if (!key) return -1;
    if (!name) name = L"";
    for (int64_t i = 0; i < key->Count(); ++i)
        if (key->ItemAt(i)->TypeOf() == XJSON::typeObject && XStr::CompareStatic(key->NameAt(i), name, 0, true) == 0)
            return i;
    return -1;
}

// Counterpart of FindSubKey that skips Objects. One key can therefore hold a sub-key and a value
// of the same name, and neither search finds the other's member.
int64_t XRegistryDoc::FindValue(const XJSON::Object* key, const wchar_t* name) {
    if (!key) return -1;
    if (!name) name = L"";
    for (int64_t i = 0; i < key->Count(); ++i)
        if (key->ItemAt(i)->TypeOf() != XJSON::typeObject && XStr::CompareStatic(key->NameAt(i), name, 0, true) == 0)
            return i;
    return -1;
}

// A negative count means all components, and 0 gives the root itself. The result points into the
// tree and is not the caller's to delete.
XJSON::Object* XRegistryDoc::FindKey(XJSON::AnyType* root, const XStrList& components, int64_t count) {
    if (!root || root->TypeOf() != XJSON::typeObject) return nullptr;
    if (count < 0) count = components.Count();
    XJSON::Object* key = static_cast<XJSON::Object*>(root);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t index = FindSubKey(key, components.GetText(i));
        if (index < 0) return nullptr;
        key = key->ItemAt(index)->AsObject();
    }
    return key;
}

// The root is taken by reference because a null or non-Object root is replaced. Components that
// exist keep their stored spelling; only newly added ones take the caller's.
XJSON::Object* XRegistryDoc::MakeKey(XJSON::AnyType*& root, const XStrList& components, int64_t count) {
    if (!root || root->TypeOf() != XJSON::typeObject) {
        delete root;
        root = new XJSON::Object();
    }
    if (count < 0) count = components.Count();
    XJSON::Object* key = static_cast<XJSON::Object*>(root);
    for (int64_t i = 0; i < count; ++i) {
        const wchar_t* name = components.GetText(i);
        const int64_t index = FindSubKey(key, name);
        key = index < 0 ? key->AddObject(name) : key->ItemAt(index)->AsObject();
    }
    return key;
}

// The result still belongs to the document and dies with it at the next load. The const_cast only
// serves FindKey's signature; nothing is changed here.
const XJSON::AnyType* XRegistryDoc::LookupValue(const XJSON::AnyType* root, const XStr& hive, const XStr& key,
                                                const wchar_t* name) {
    XStrList components;
    SplitKeyPath(hive, key, components);
    const XJSON::Object* object = FindKey(const_cast<XJSON::AnyType*>(root), components);
    const int64_t index = FindValue(object, name);
    return index < 0 ? nullptr : object->ItemAt(index);
}

bool XRegistryDoc::EnumNames(const XJSON::AnyType* root, const XStr& hive, const XStr& key, bool subKeys,
                             XStrList& names) {
    XStrList components;
    SplitKeyPath(hive, key, components);
    const XJSON::Object* object = FindKey(const_cast<XJSON::AnyType*>(root), components);
    if (!object) return false;
    // Cleared only once the key is known to exist, so a false result leaves the caller's list as
    // it was.
    names.RemoveAll();
    for (int64_t i = 0; i < object->Count(); ++i)
        if ((object->ItemAt(i)->TypeOf() == XJSON::typeObject) == subKeys) names.Add(object->NameAt(i));
    return true;
}

// --- reading values ---

int64_t XRegistryDoc::NumberOf(const XJSON::AnyType* value, bool* missing) {
    // There is no conversion between types: a string "5" counts as missing and gives 0.
    const bool absent = !value || value->TypeOf() != XJSON::typeNumber;
    if (missing) *missing = absent;
    return absent ? 0 : value->AsNumber()->TruncatedValue();
}

void XRegistryDoc::StringOf(const XJSON::AnyType* value, XStr& text, bool* missing) {
    const bool absent = !value || value->TypeOf() != XJSON::typeString;
    if (missing) *missing = absent;
    text = absent ? L"" : value->AsString()->Value.p;
}

bool XRegistryDoc::BinaryOf(const XJSON::AnyType* value, XMemBuffer& bytes) {
    if (!value || value->TypeOf() != XJSON::typeString) return false;
    XStr text = value->AsString()->Value;
    const char* ansi = text.GetAnsi();
    if (!*ansi) {
        // Nothing stored: an empty block, not a failed decoding.
        bytes.Free();
        return true;
    }
    return XBase64::DecodeToBuffer(ansi, bytes, false);
}

// Decodes into a buffer of its own first, so the caller's memory is untouched unless the size
// matches. "AQID" decodes to 3 bytes: size 3 succeeds, size 4 fails. With size 0 the buffer may be
// null.
bool XRegistryDoc::BinaryInto(const XJSON::AnyType* value, void* buffer, uint32_t size) {
    XMemBuffer bytes;
    if (!BinaryOf(value, bytes) || bytes.used != size) return false;
    if (size > 0) {
        if (!buffer) return false;
        std::memcpy(buffer, bytes.data, size);
    }
    return true;
}

// A stored empty string is present with size 0; a value that is not a string or does not decode is
// missing.
uint32_t XRegistryDoc::BinarySizeOf(const XJSON::AnyType* value, bool* missing) {
    XMemBuffer bytes;
    const bool ok = BinaryOf(value, bytes);
    if (missing) *missing = !ok;
    return ok ? static_cast<uint32_t>(bytes.used) : 0;
}

bool XRegistryDoc::StringListOf(const XJSON::AnyType* value, XStrList& list) {
    if (!value || value->TypeOf() != XJSON::typeArray) return false;
    const XJSON::Array* array = value->AsArray();
    list.RemoveAll();
    for (int64_t i = 0; i < array->Count(); ++i) {
        const XJSON::AnyType* item = array->ItemAt(i);
        // An element of another type still takes its place as an empty text, so positions are
        // kept: ["a", 5, "b"] gives "a", "", "b".
        list.Add(item->TypeOf() == XJSON::typeString ? item->AsString()->Value.p : L"");
    }
    return true;
}

// --- stored forms ---

XJSON::AnyType* XRegistryDoc::MakeBinary(const void* bytes, uint32_t count) {
    // One line with padding: the form every reader of the file has always seen.
    return new XJSON::String(XBase64::EncodeToStr(bytes, count, XBase64::NoLineBreaks));
}

// An empty list becomes an empty array, which StringListOf reads back as present. The caller owns
// the result until it hands it to SetValue.
XJSON::AnyType* XRegistryDoc::MakeStringList(const XStrList& list) {
    XJSON::Array* array = new XJSON::Array();
    for (int64_t i = 0; i < list.Count(); ++i) array->Add(new XJSON::String(list.GetText(i)));
    return array;
}

// --- changes ---

void XRegistryDoc::SetValue(const XStr& hive, const XStr& key, const wchar_t* name, XJSON::AnyType* value) {
    XStrList components;
    SplitKeyPath(hive, key, components);
    // Creates the missing keys on the way, so a value can be set under a path that does not exist
    // yet.
    XJSON::Object* object = MakeKey(Root, components);
    // Only non-Objects are searched, so setting a value never replaces a sub-key of the same name;
    // the value is added beside it.
    const int64_t index = FindValue(object, name);
    if (index >= 0)
        object->SetAt(index, value);
    else
        object->Add(name ? name : L"", value);
    // Set even when the new value equals the old one; no comparison is made.
    Dirty = true;
}

// Uses FindKey, not MakeKey, so deleting under a missing path does not create it. When nothing is
// found Dirty stays as it was, and WriteBack need not rewrite the file for it.
void XRegistryDoc::DeleteValue(const XStr& hive, const XStr& key, const wchar_t* name) {
    XStrList components;
    SplitKeyPath(hive, key, components);
    XJSON::Object* object = FindKey(Root, components);
    const int64_t index = FindValue(object, name);
    if (index < 0) return;
    object->RemoveAt(index);
    Dirty = true;
}

// The sub-key goes with its whole subtree, while a plain value of the same name stays.
void XRegistryDoc::DeleteKey(const XStr& hive, const XStr& key, const wchar_t* subKeyName) {
    XStrList components;
    SplitKeyPath(hive, key, components);
    XJSON::Object* object = FindKey(Root, components);
    const int64_t index = FindSubKey(object, subKeyName);
    if (index < 0) return;
    object->RemoveAt(index);
    Dirty = true;
}

void XRegistryDoc::CopyKey(const XStr& hive, const XStr& fromPath, const XStr& toPath) {
    XStrList from;
    XStrList to;
    SplitKeyPath(hive, fromPath, from);
    SplitKeyPath(hive, toPath, to);

    // The clone is taken before anything changes, so a target inside the source is fine.
    const XJSON::Object* sourceParent = FindKey(Root, from, from.Count() - 1);
    // The last component is looked up in its parent without a test of its type, so the source may
    // be a value as well as a key. The hive is always a component, so Count() - 1 is never
    // negative; for an empty path it is 0, the parent is the root and the whole hive is copied.
    const int64_t sourceIndex = sourceParent ? sourceParent->IndexOf(from.GetText(from.Count() - 1), true) : -1;
    // A source that does not exist is copied as JSON null.
    XJSON::AnyType* clone = sourceIndex >= 0 ? sourceParent->ItemAt(sourceIndex)->Clone() : new XJSON::Null();

    const wchar_t* targetName = to.GetText(to.Count() - 1);
    XJSON::Object* targetParent = MakeKey(Root, to, to.Count() - 1);
    // An existing sub-key is replaced as a whole, not merged with the clone.
    const int64_t targetIndex = FindSubKey(targetParent, targetName);
    if (targetIndex >= 0)
        targetParent->SetAt(targetIndex, clone);
    else
        targetParent->Add(targetName, clone);
    Dirty = true;
}
