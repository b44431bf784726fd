#pragma once

#include <string>

#include "foundation/text/XStr.h"

// Names as the file systems of Windows take them: FAT, exFAT and NTFS volumes and SMB
// shares, and every removable volume (a stick formatted otherwise today may be FAT
// tomorrow, and players read FAT). Those refuse the characters < > : " \ | ? * and the
// control codes, drop trailing dots and blanks (so "Live." and "Live" are one folder),
// keep the device names CON, PRN, AUX, NUL, COM0-9 and LPT0-9 for themselves with any
// extension, and count a name's length in UTF-16 units, at most 255 per component.
// Leading dots and blanks go as well, as everywhere in this program's names (a name with
// a leading dot is hidden).
//
// Cleaning is a pure function of its inputs, so a source always gets the same name.
class clWindowsFileNames {
public:
  // UTF-16 units a component may hold.
  static constexpr int kMaxComponentUnits = 255;
  // Characters a component keeps at most: the file layer's safe names stop there too, so
  // a cleaned name comes through them unchanged.
  static constexpr int kMaxComponentChars = 249;
  // A path on FAT stays within what Windows and most players open (260 units with the
  // drive, its separator and the terminating zero).
  static constexpr int kMaxFatPathUnits = 255;
  // Components of a path are shortened to no fewer units than this while a longer one
  // is left.
  static constexpr int kMinCutUnits = 8;

  // The relative path (components joined by "/", the last with its extension) cleaned
  // for such a file system. table, when not null, is the file-name options' pairs of
  // characters, applied first: the first of a pair becomes the second, a second "*"
  // removes it; the extension's dot is never replaced. pathLimitUnits limits the whole
  // path (0: no limit beyond the components'). suffix is put before the extension of the
  // last component and survives every shortening (it tells two sources apart).
  // componentBytes, when not 0, also limits each component to that many bytes as the
  // kernel gets them: Windows' rules on a volume whose file system counts bytes (a stick
  // formatted ext4 takes 255 bytes, fewer characters than FAT when they are not ASCII).
  static XStr Clean(const XStr& relativePath, const wchar_t* table, int pathLimitUnits, const XStr& suffix,
                    int componentBytes = 0);

  // Whether a component names a device ("nul", "Com3.flac", "AUX .mp3").
  static bool IsReservedName(const std::wstring& component);
  // Whether Windows refuses the character anywhere in a name.
  static bool IsForbidden(wchar_t c);
  // The length of text in UTF-16 units.
  static int Utf16Units(const std::wstring& text);
};
