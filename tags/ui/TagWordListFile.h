#pragma once

class XStrList;

// A word list the user may edit: a plain text file in the program data folder, one
// entry per line. Missing, it is created with the built-in entries (Windows-1252, each
// line ended by CR LF); read, its lines count whatever ends them (LF, CR or both), zero
// bytes are dropped, the bytes are read as Windows-1252 and empty lines are skipped.
class TagWordListFile {
public:
  // Empties list, then fills it from the file of that name. When no program data
  // folder is set (a process without a profile) nothing is written anywhere and the
  // built-in entries are the list. False when the file can be neither made nor read;
  // the list then holds the built-in entries too.
  static bool Load(const wchar_t* fileName, const XStrList& builtIn, XStrList& list);
};
