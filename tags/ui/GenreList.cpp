/*
 * Supplies the built-in genre names and the user's list, where the built-in names serve as the
 * initial content.
 */
#include "tags/ui/GenreList.h"

#include "foundation/containers/XStrList.h"
#include "tags/TagID3v1.h"
#include "tags/ui/TagWordListFile.h"

void GenreList::GetStandardGenres(XStrList& list) {
  list.RemoveAll();
  for (int i = 0; i < StandardCount; ++i) list.Add(TagID3v1::GenreName(i));
}

void GenreList::LoadGenres(XStrList& list) {
  XStrList builtIn;
  GetStandardGenres(builtIn);
  TagWordListFile::Load(FileName, builtIn, list);
  // Sorts only the result; builtIn keeps its table order.
  list.Sort(true);
}
