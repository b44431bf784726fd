/*
 * Appends, removes and frees the entries of a comment list kept in malloc memory, growing its two
 * arrays by one entry at a time. Add and AddTag measure or join their text and hand it to
 * AddBytes, which copies it into the room AddSpace appends; the arrays grow only in AddSpace. A
 * list must go through Init before its first append, because realloc and free act on whatever its
 * pointers hold. Clear ends in that same state, so the list can be filled again.
 */
#include "tags/vorbis/VorbisCommentList.h"

#include <cstdlib>
#include <cstring>
#include <limits>

void VorbisCommentList::Init(VorbisCommentList& list) {
  list.user_comments = nullptr;
  list.comment_lengths = nullptr;
  list.comments = 0;
  list.vendor = nullptr;
}

bool VorbisCommentList::Add(VorbisCommentList& list, const char* text) {
  if (text == nullptr)
    return false;
  const size_t length = std::strlen(text);
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return false;
  return AddBytes(list, text, static_cast<int32_t>(length));
}

char* VorbisCommentList::AddSpace(VorbisCommentList& list, int32_t length) {
  if (length < 0 || list.comments < 0 || list.comments >= std::numeric_limits<int32_t>::max() - 1)
    return nullptr;
  char* entry = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (entry == nullptr)
    return nullptr;
  entry[length] = 0;
  const size_t count = static_cast<size_t>(list.comments);
  // One slot more than the lengths get, for the closing null: the fourth entry needs 5 pointers
  // but 4 lengths.
  auto** texts = static_cast<char**>(std::realloc(list.user_comments, (count + 2) * sizeof(char*)));
  if (texts == nullptr) {
    std::free(entry);
    return nullptr;
  }
  // Stored before the second realloc, which can still fail: the old pointer array may already be
  // freed.
  list.user_comments = texts;
  auto* lengths = static_cast<int32_t*>(std::realloc(list.comment_lengths, (count + 1) * sizeof(int32_t)));
  if (lengths == nullptr) {
    // The larger array stays, but its closing null is restored and the count is unchanged, so the
    // list reads as before.
    texts[count] = nullptr;
    std::free(entry);
    return nullptr;
  }
  list.comment_lengths = lengths;
  texts[count] = entry;
  texts[count + 1] = nullptr;
  lengths[count] = length;
  ++list.comments;
  return entry;
}

bool VorbisCommentList::AddBytes(VorbisCommentList& list, const char* bytes, int32_t length) {
  char* entry = AddSpace(list, length);
  if (entry == nullptr)
    return false;
  // An empty entry may come with a null pointer, which memcpy must not get even for zero bytes.
  if (length != 0)
    std::memcpy(entry, bytes, static_cast<size_t>(length));
  return true;
}

bool VorbisCommentList::AddTag(VorbisCommentList& list, const char* name, const char* value) {
  const size_t n = name != nullptr ? std::strlen(name) : 0;
  const size_t v = value != nullptr ? std::strlen(value) : 0;
  if (n + v + 1 > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return false;
  // Room for the "=" and the NUL: "A" and "bc" take 5 bytes, and the entry's length is 4.
  char* joined = static_cast<char*>(std::malloc(n + v + 2));
  if (joined == nullptr)
    return false;
  if (n != 0)
    std::memcpy(joined, name, n);
  joined[n] = '=';
  if (v != 0)
    std::memcpy(joined + n + 1, value, v);
  joined[n + v + 1] = 0;
  const bool added = AddBytes(list, joined, static_cast<int32_t>(n + v + 1));
  std::free(joined);
  return added;
}

void VorbisCommentList::Clear(VorbisCommentList& list) {
  for (int32_t i = 0; i < list.comments; ++i)
    std::free(list.user_comments[i]);
  std::free(list.user_comments);
  std::free(list.comment_lengths);
  std::free(list.vendor);
  Init(list);
}

void VorbisCommentList::Remove(VorbisCommentList& list, int32_t index) {
  if (index < 0 || index >= list.comments)
    return;
  std::free(list.user_comments[index]);
  for (int32_t i = index; i + 1 < list.comments; ++i) {
    list.user_comments[i] = list.user_comments[i + 1];
    list.comment_lengths[i] = list.comment_lengths[i + 1];
  }
  --list.comments;
  // This slot still holds the pointer just moved down, or the freed one when the last entry was
  // removed.
  list.user_comments[list.comments] = nullptr;
}
