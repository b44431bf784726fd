/*
 * Supplies the names a tag editor offers as fields. The built-in names are only the fallback
 * handed to TagWordListFile::Load, whose result the vector form copies out, so each call of
 * fields() asks for the file's content again.
 */
#include "tags/ui/KVFixedFields.h"

#include "foundation/containers/XStrList.h"
#include "tags/ui/TagWordListFile.h"

void KVFixedFields::GetStandardFields(XStrList& list) {
  list.RemoveAll();
  list.AddItems({L"Artist", L"Title", L"Album", L"Track", L"Year", L"Genre", L"Disc",
                 L"Album Artist", L"Composer"});
}

void LoadDefaultTagEditFields(XStrList& list) {
  XStrList builtIn;
  KVFixedFields::GetStandardFields(builtIn);
  TagWordListFile::Load(KVFixedFields::FileName, builtIn, list);
}

std::vector<XStr> KVFixedFields::fields() {
  XStrList list;
  LoadDefaultTagEditFields(list);
  std::vector<XStr> out;
  out.reserve(static_cast<size_t>(list.Count()));
  for (int64_t i = 0; i < list.Count(); ++i) out.emplace_back(list.GetText(i));
  return out;
}
