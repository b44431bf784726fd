#pragma once

#include <cstdint>

struct STModuleValue;

// One setting a decoder module offers: its title, where it is stored ("CodecOptions\..."
// or "Tagging\..." below "Software\Lindqvar\Kavora") and its choices in order. The stored
// number is the index of the chosen text, so the first choice is the default.
struct STDecoderOption {
  static constexpr int kMaxChoices = 8;
  const wchar_t* Title;
  const wchar_t* Key;
  const wchar_t* Choices[kMaxChoices];
};

// A module's table of options as Get("Options") and Get("ID Tag Options") describe it,
// and the reading of the stored choices. The table itself is a constant array of the
// module; this view only answers about it.
class DecoderOptionList {
 public:
  constexpr DecoderOptionList() = default;
  template <int N>
  constexpr DecoderOptionList(const STDecoderOption (&options)[N]) : Options(options), Count(N) {}

  // Index = option, Choice = choice: Text1 = title, Text2 = key, Text3 = choice text.
  // 0 (and nothing filled) when the option or the choice does not exist.
  int Answer(STModuleValue* value) const;
  int OptionCount() const { return Count; }

  // The number stored for a decoding option ("WavPackIgnoreErrors") or a tag option; 0
  // when it is missing or not a number.
  static int64_t ReadCodecOption(const wchar_t* valueName);
  static int64_t ReadTagOption(const wchar_t* valueName);

 private:
  const STDecoderOption* Options = nullptr;
  int Count = 0;
};
