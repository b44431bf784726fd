#include "tags/ui/TagWordListFile.h"

#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"

namespace {

bool WriteBuiltIn(const XStr& path, const XStrList& builtIn) {
  if (!XPath::CreateFolder(XPath::GetFolder(path))) return false;
  XFile file;
  // Disposition 2: create, or empty a file that appeared meanwhile.
  if (!file.Open(path.p, 2, 2)) return false;
  for (int64_t i = 0; i < builtIn.Count(); ++i) {
    XStr entry(builtIn.GetText(i));
    file.WriteLineA(entry.GetAnsi(), true);
  }
  file.Close();
  return true;
}

}  // namespace

bool TagWordListFile::Load(const wchar_t* fileName, const XStrList& builtIn, XStrList& list) {
  list.RemoveAll();
  // Without a profile the name would resolve against the working folder: never write
  // there.
  if (XPath::GetProgramDataFolder().IsEmpty()) {
    list.Copy(builtIn);
    return true;
  }
  const XStr path = XPath::GetProgramDataFile(fileName);
  if (!XPath::Exists(path) && !WriteBuiltIn(path, builtIn)) {
    list.Copy(builtIn);
    return false;
  }
  XFile file;
  if (!file.OpenReadNoLock(path.p)) {
    list.Copy(builtIn);
    return false;
  }
  XStr line;
  while (file.ReadLine(line, false, false)) {
    if (!line.IsEmpty()) list.Add(line);
  }
  return true;
}
