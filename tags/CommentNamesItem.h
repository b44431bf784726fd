#pragma once

#include <cstdint>

// The hidden item in which the Vorbis comment readers (Ogg Vorbis, Opus, FLAC) note how
// the file spelled the fields their mapping renamed ("Year" read from "date="), so that
// a writer of Vorbis comments gives such an item back under the file's own name: a copy
// keeps "date=" rather than becoming "Date=". One line "<item>=<field name>" a field, only
// where the writer's own spelling differs. Every other writer drops it as it drops any
// hidden item.
namespace CommentNamesItem {

constexpr const wchar_t* kName = L"_commentnames";
// The bit of NTag::DeleteHiddenTags that keeps it, beside NTag's own Keep bits.
constexpr uint32_t kKeep = 32;

}  // namespace CommentNamesItem
