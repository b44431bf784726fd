/*
 * Keeps one decoder instance loaded for a file and sends every tag operation through it.
 * initWithFile loads the module, and readBack, writeTags and deleteTags then pass it the stored
 * path on each call. Nothing is cached here, so the effect of a write or delete is seen only by
 * calling readBack again.
 */
#include "tags/media/KVTagUpdate.h"

#include <exception>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/settings/AppLog.h"

std::unique_ptr<KVTagUpdate> KVTagUpdate::initWithFile(const XStr& path) {
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<KVTagUpdate> update(new KVTagUpdate());
  update->fn = path;
  if (!clkVDecoder::LoadForFile(update->fn.p, update->decoder, update->stdErrors)) return nullptr;
  return update;
}

KVTagUpdate::~KVTagUpdate() { close(); }

KVTag::Ptr KVTagUpdate::readBack() {
  if (!decoder.IsCreated()) return nullptr;
  STDecoderOpen request{};
  request.FileName = fn.p;
  request.Flags = STDecoderOpen::ReadIDTags;
  try {
    // A failed Open does not destroy the instance, so later calls can still use it.
    if (!decoder.Open(&request)) return nullptr;
  } catch (const std::exception& e) {
    AppLog::WriteF(L"C++ Exception while opening decoder: %s\n", XStr(e.what(), true));
    return nullptr;
  }
  // The request is packed: its fields are read into locals, never bound to references.
  const void* tags = request.Tags;
  const size_t tagsSize = request.TagsSize;
  if (tags && tagsSize) return std::make_shared<KVTag>(tags, tagsSize);
  return std::make_shared<KVTag>();
}

bool KVTagUpdate::writeTags(const KVTag& tags) {
  if (!decoder.IsCreated()) return false;
  XMemBuffer blob;
  if (!tags.tag()->ToRawData(blob)) return false;
  // The record only points at the path and at the local blob, which must both live until Set
  // returns.
  STModuleValue value{};
  value.Text1 = fn.p;
  value.Data = blob.data;
  value.Choice = static_cast<int32_t>(blob.size);
  return decoder.Set(L"IDTags", &value) != 0;
}

bool KVTagUpdate::deleteTags(const std::vector<XStr>& names) {
  // Tested before the decoder, so an empty request succeeds even after close().
  if (names.empty()) return true;
  if (!decoder.IsCreated()) return false;
  XStrList list;
  for (const XStr& name : names) list.Add(name);
  XMemBuffer multi;
  if (!list.ToMultiString(multi, 0)) return false;
  return decoder.DeleteATag(fn.p, reinterpret_cast<const wchar_t*>(multi.data)) != 0;
}

bool KVTagUpdate::deleteAllTags() {
  if (!decoder.IsCreated()) return false;
  // A null name list, where deleteTags passes its names, asks for the removal of everything.
  return decoder.DeleteATag(fn.p, nullptr) != 0;
}

void KVTagUpdate::close() { decoder.DestroyInstance(); }
