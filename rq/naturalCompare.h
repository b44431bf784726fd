#pragma once

#include <cstddef>

namespace RQ {

// Orders texts as people read them: runs of decimal digits compare as numbers ("9" before
// "10"; leading zeros do not count), every other character one by one, folded to lower
// case only when foldCase is set. A text that is a prefix of the other comes first.
// Answers -1, 0 or 1.
int naturalCompare(const char* a, size_t lengthA, const char* b, size_t lengthB, bool foldCase);

}  // namespace RQ
