#include "sync/RunNamingValues.h"

#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace {

void SetNumber(NTag& tags, const wchar_t* name, int64_t value) {
  XStr text = XStr2Number::Int64_Str(value);
  tags.SetTag(name, text.p);
}

}  // namespace

void RunNamingValues::Add(NTag& tags, const XStr& sourcePath, const XStrList& libraryFolders,
                          const STkVAudioInfo& info) {
  // The folder part keeps its last "/"; a bare name has none.
  XStr folder;
  if (XPath::FindLastSlash(sourcePath) > 0) folder = XPath::GetFolder(sourcePath);

  int leading = 0;
  while (leading < folder.Length() && folder.p[leading] == L'/') ++leading;
  XStr drive = folder.Left(leading);
  XStr rest = folder.Mid(leading + 1);
  XPath::RemoveTrailingSlashes(rest);
  tags.SetTag(L"origdrive", drive.p);
  tags.SetTag(L"origpath", rest.p);

  tags.DeleteTag(L"subpath");
  for (int64_t i = 0; i < libraryFolders.Count(); ++i) {
    const wchar_t* entry = libraryFolders.GetText(i);
    if (!entry || !*entry) continue;
    XStr prefix(entry);
    XPath::AddTrailingSlash(prefix);
    if (XStr::CompareStatic(folder.p, prefix.p, -1, false) != 0) continue;
    XStr sub = folder.Mid(prefix.Length() + 1);
    XPath::RemoveTrailingSlashes(sub);
    tags.AddTag(L"subpath", sub.p);
  }

  const XStr name = XPath::GetFileNameNoExtension(sourcePath);
  tags.SetTag(L"origfilename", name.p);

  const tWAVEFORMATEX& format = info.WFXEx.Format;
  SetNumber(tags, L"frequency", format.nSamplesPerSec);
  SetNumber(tags, L"channels", format.nChannels);
  SetNumber(tags, L"channels_subone", static_cast<int64_t>(format.nChannels) - 1);
  SetNumber(tags, L"bits_per_sample", format.wBitsPerSample);
  SetNumber(tags, L"bytes_per_sample", format.wBitsPerSample / 8);

  if (tags.GetTag(L"title").IsEmpty()) tags.SetTag(L"Title", name.p);
}
