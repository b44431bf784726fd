#pragma once

class XStrList;

// The genre names the tag editors offer: the built-in list (the first 126 names of the
// ID3v1 genre table, "Blues" to "Dance Hall", in table order) and the user's list in
// "genres.txt" of the program data folder, which starts as a copy of the built-in one.
class GenreList {
public:
  static constexpr const wchar_t* FileName = L"genres.txt";
  // Of the 128 names of the ID3v1 table the last two, "Undefined" and "[No Genre]",
  // are no genres to offer.
  static constexpr int StandardCount = 126;

  static void GetStandardGenres(XStrList& list);
  // The names of "genres.txt" (created with the built-in list when missing), sorted
  // ignoring the case of A-Z.
  static void LoadGenres(XStrList& list);
};
