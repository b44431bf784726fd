#pragma once
// The fixed answers of a module's Get, declared as data: the file-type lists ("Decodes":
// extension and description; "StreamingDecodes": the media types of streams it takes) and
// keys answered by one fixed text ("Decoder Description", "Property Elements"...). A module
// declares its tables once beside its record and answers from them, with or without an
// instance; the host reads the type lists without creating the module.

#include <cstddef>

struct STModuleValue;

// One file type a module decodes: extension with its dot, and its description.
struct STListedType {
  const wchar_t* Extension;
  const wchar_t* Description;
};

// A key answered with a fixed text in Text1.
struct STKeyText {
  const wchar_t* Key;
  const wchar_t* Text;
};

class ModuleTypeLists {
 public:
  constexpr ModuleTypeLists() = default;
  template <size_t N>
  constexpr explicit ModuleTypeLists(const STListedType (&decodes)[N]) : Decodes(decodes), DecodesCount(N) {}
  template <size_t N, size_t M>
  constexpr ModuleTypeLists(const STListedType (&decodes)[N], const wchar_t* const (&streams)[M])
      : Decodes(decodes), DecodesCount(N), StreamingDecodes(streams), StreamingDecodesCount(M) {}

  // Item value->Index of "Decodes" (Text1 extension, Text2 description) or of
  // "StreamingDecodes" (Text1 media type): 1 when filled; 0 past the end of the list, for
  // an empty entry, a null key or value, or any other key.
  int Answer(const wchar_t* key, STModuleValue* value) const;

  const STListedType* Decodes = nullptr;
  int DecodesCount = 0;
  const wchar_t* const* StreamingDecodes = nullptr;
  int StreamingDecodesCount = 0;
};

// Fills Text1 with the text of key from a table of count entries: true when the table
// names key (and its text is not empty), false otherwise, leaving value as it was.
bool AnswerKeyText(const STKeyText* table, size_t count, const wchar_t* key, STModuleValue* value);
template <size_t N>
bool AnswerKeyText(const STKeyText (&table)[N], const wchar_t* key, STModuleValue* value) {
  return AnswerKeyText(table, N, key, value);
}
