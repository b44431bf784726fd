/*
 * Turns a naming template and a collection of tag values into a text or a relative path. Expander
 * does the work on one growing string: tokens are replaced first, then the tag forms, then the
 * actions from the innermost outwards, each stage relying on the one before. Values come through
 * ItemCopy, which holds their commas and opening brackets as marker texts until the end, so only
 * the template's own punctuation steers the parsing. For paths, the expanded text is then split at
 * "/" and each component is cleaned by the file layer's naming rules. The date helpers at the end
 * add items to the caller's collection and have to run before an expansion that uses them.
 */
#include "sync/naming/DynamicNaming.h"

#include <algorithm>
#include <cwchar>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSys.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/text/XSystemTime.h"
#include "tags/NTag.h"
#include "tags/NamingTokens.h"

namespace {

using WStr = std::wstring;

// While a template is expanded, commas and opening brackets that come from tag values
// are held as these texts, so that a value can neither split an argument list nor
// form a token or an action.
const wchar_t kComma[] = L"<comma_>";
const wchar_t kBrackets[] = L"<brackets_>";
// The length from which the file layer's safe-name rules (XPath::MakeSafeFileName) cut a
// component.
constexpr std::ptrdiff_t kSafeNameCutLength = 250;
// What a template author writes for a comma inside the arguments of some actions.
const wchar_t kAuthorComma[] = L"_COMMA_";
// Closes tag forms and actions alike. The search takes the first one after an opening, which is
// the right partner only because inner constructs are replaced before the ones around them.
const wchar_t kClose[] = L"[]";

// Only A to Z change; letters outside ASCII stay as they are. One character becomes one character,
// so a position found in a lowered copy is valid in the original text too.
wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }
wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

WStr Lower(WStr s) {
  for (wchar_t& c : s) c = LowerAscii(c);
  return s;
}
WStr Upper(WStr s) {
  for (wchar_t& c : s) c = UpperAscii(c);
  return s;
}

bool EqualsNoCase(const WStr& a, const WStr& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Position of `what` in `text` from `from`, ASCII case ignored; npos when absent.
size_t FindNoCase(const WStr& text, const WStr& what, size_t from = 0) {
  if (what.empty()) return WStr::npos;
  return Lower(text).find(Lower(what), from);
}

// Replaces every occurrence, going on after each inserted replacement; an empty
// pattern leaves the text alone.
void ReplaceAll(WStr& text, const WStr& find, const WStr& with, bool ignoreCase) {
  if (find.empty()) return;
  // Most texts hold none of what is looked for: they are left as they are, uncopied.
  WStr lowered;
  WStr loweredNeedle;
  if (ignoreCase) {
    lowered = Lower(text);
    loweredNeedle = Lower(find);
  }
  const WStr& haystack = ignoreCase ? lowered : text;
  const WStr& needle = ignoreCase ? loweredNeedle : find;
  // A text over the limit goes on even without a hit, because the cut to kMaxChars is made at the
  // end of this function.
  if (text.size() <= DynamicNaming::kMaxChars && haystack.find(needle) == WStr::npos) return;
  WStr out;
  size_t pos = 0;
  for (;;) {
    size_t hit = haystack.find(needle, pos);
    if (hit == WStr::npos) break;
    out.append(text, pos, hit - pos);
    out += with;
    // Both searches use positions of the unchanged source text, so a replacement that contains the
    // pattern is not searched again. Replacing "," by ", " therefore ends.
    pos = hit + find.size();
    if (out.size() > DynamicNaming::kMaxChars) break;
  }
  // After an early stop the output is already over the limit, so what is appended here is cut off
  // again.
  if (pos < text.size()) out.append(text, pos, WStr::npos);
  if (out.size() > DynamicNaming::kMaxChars) out.resize(DynamicNaming::kMaxChars);
  text = std::move(out);
}

// Neither marker contains a comma or "[", so the two passes do not disturb each other. "A, B
// [live]" becomes "A<comma_> B <brackets_>live]"; the closing bracket stays.
WStr Hold(WStr value) {
  ReplaceAll(value, L",", kComma, false);
  ReplaceAll(value, L"[", kBrackets, false);
  return value;
}
// Case is ignored because [UPPER] may have turned a marker in its argument into "<COMMA_>".
WStr Unhold(WStr text) {
  ReplaceAll(text, kComma, L",", true);
  ReplaceAll(text, kBrackets, L"[", true);
  return text;
}
WStr UnholdCommas(WStr text) {
  ReplaceAll(text, kComma, L",", true);
  return text;
}

void TrimSpaces(WStr& s) {
  size_t a = s.find_first_not_of(L' ');
  if (a == WStr::npos) {
    s.clear();
    return;
  }
  size_t b = s.find_last_not_of(L' ');
  s = s.substr(a, b - a + 1);
}

// The values of an item with several are separated by a carriage return.
WStr FirstValue(const WStr& value) {
  size_t cr = value.find(L'\r');
  return cr == WStr::npos ? value : value.substr(0, cr);
}

int64_t Number(const WStr& text) { return XStr2Number::Str_Int64(text.c_str()); }

WStr Decimal(int64_t value) { return WStr(XStr2Number::Int64_Str(value).p); }

// The sign does not count towards the width and a longer number is not cut: with two digits, 5
// gives "05", -5 gives "-05" and 123 stays "123".
WStr Padded(int64_t value, size_t digits) {
  WStr text = Decimal(value);
  bool negative = !text.empty() && text[0] == L'-';
  if (negative) text.erase(0, 1);
  if (text.size() < digits) text.insert(0, digits - text.size(), L'0');
  return negative ? L"-" + text : text;
}

// The first value of the first item called name in a caller's collection, without
// touching the collection (lookups of NTag move its current item).
WStr CallerValue(const NTag& tags, const wchar_t* name) {
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    if (item && XStr::CompareStatic(item->Name.p, name, 0, true) == 0) return FirstValue(item->Value.p);
  }
  return WStr();
}

// Items whose "/" is structure, not text: the source's own path and name.
bool KeepsSlashes(const WStr& name, const std::vector<WStr>& extra);

// The terminator of a is tested before each comparison, so a shorter a ends the loop and is not
// read past its end.
bool EqualsNoCase(const wchar_t* a, const WStr& b) {
  size_t i = 0;
  for (; i < b.size(); ++i) {
    if (a[i] == 0 || LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return a[i] == 0;
}

// The private copy of the collection: the first item of each name, values rewritten
// ("," and "[" held, "/" and "\" made "-" where slashes are not kept, a compilation flag
// made "1"). An item is copied when first asked for: a template names a few of a file's
// items, and copying them all for every file cost more than the expansion.
class ItemCopy {
 public:
  // Keeps references, not copies: the collection and the list of extra names must outlive this
  // object, and names added to the list later still count in lookups.
  ItemCopy(const NTag& tags, const std::vector<WStr>& extra, bool slashesToDash)
      : tags_(tags), extra_(extra), slashesToDash_(slashesToDash) {}

  WStr Get(const WStr& name) const {
    for (const auto& item : made_) {
      if (EqualsNoCase(item.first, name)) return item.second;
    }
    WStr value;
    for (int64_t i = 0; i < tags_.Count(); ++i) {
      const STInternalTag* item = tags_.GetAt(i);
      if (!item || !item->Name.p || !EqualsNoCase(item->Name.p, name)) continue;
      value = Hold(item->Value.p ? item->Value.p : L"");
      // Without this a value such as "AC/DC" would add a folder level to a path; it becomes
      // "AC-DC".
      if (slashesToDash_ && !KeepsSlashes(name, extra_)) {
        std::replace(value.begin(), value.end(), L'\\', L'-');
        std::replace(value.begin(), value.end(), L'/', L'-');
      }
      break;
    }
    // Runs for a missing item too, which stays empty. A nonzero number or "yes" in any case
    // becomes "1"; other texts such as "no" are kept for IsCompilation to judge.
    if (EqualsNoCase(name, L"compilation") && (Number(value) != 0 || EqualsNoCase(value, L"yes"))) value = L"1";
    // An absent name is remembered as an empty value, so asking again does not scan the collection
    // a second time.
    made_.emplace_back(name, value);
    return value;
  }

 private:
  const NTag& tags_;
  const std::vector<WStr>& extra_;
  const bool slashesToDash_;
  mutable std::vector<std::pair<WStr, WStr>> made_;
};

// Items whose "/" is structure, not text: the source's own path and name.
bool KeepsSlashes(const WStr& name, const std::vector<WStr>& extra) {
  static const wchar_t* const kSourceItems[] = {L"origpath", L"origfilename", L"origdrive", L"subpath"};
  for (const wchar_t* keep : kSourceItems) {
    if (EqualsNoCase(name, keep)) return true;
  }
  for (const WStr& e : extra) {
    if (EqualsNoCase(name, e)) return true;
  }
  return false;
}

// Arguments of an action: each but the last up to the next comma, the last all that
// remains.
class Args {
 public:
  explicit Args(WStr text) : rest_(std::move(text)) {}
  // Once the text is used up this gives empty strings, so an action written with too few arguments
  // sees the missing ones as empty.
  WStr Next() {
    size_t comma = rest_.find(L',');
    if (comma == WStr::npos) {
      WStr all = std::move(rest_);
      rest_.clear();
      return all;
    }
    WStr arg = rest_.substr(0, comma);
    rest_.erase(0, comma + 1);
    return arg;
  }
  WStr Rest() {
    WStr all = std::move(rest_);
    rest_.clear();
    return all;
  }

 private:
  WStr rest_;
};

// Characters of a padding code; a code that is no character pads with "_".
wchar_t PadChar(int64_t code) {
  if (code <= 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return L'_';
  return static_cast<wchar_t>(code);
}

// One step of taking the last component off a path; false when it took nothing.
bool TakeLast(WStr& path, WStr* taken) {
  // "ab/cd" gives "cd" and leaves "ab/"; the next call only strips the slash and returns true with
  // nothing taken. Callers that collect components must therefore test the taken text as well as
  // the result.
  size_t firstOther = path.find_first_not_of(L'/');
  if (firstOther == WStr::npos || firstOther == path.size() - 1) return false;
  size_t end = path.find_last_not_of(L'/');
  path.resize(end + 1);
  size_t slash = path.rfind(L'/');
  if (slash == WStr::npos) return true;  // trailing slashes only went
  if (taken) *taken = path.substr(slash + 1);
  path.resize(slash + 1);
  return true;
}

// The slash before the removed component stays: "ab/cd/ef" becomes "ab/cd/". A path of one
// component without slashes is returned unchanged.
WStr TrimLastFolder(WStr path) {
  TakeLast(path, nullptr);
  return path;
}

// Takes components off the end until one is left, drops that one and joins the rest: "ab/cd/ef"
// becomes "cd/ef". A single folder gives an empty text.
WStr TrimFirstFolder(WStr path) {
  std::vector<WStr> parts;
  for (;;) {
    WStr taken;
    if (!TakeLast(path, &taken) || taken.empty()) break;
    parts.insert(parts.begin(), taken);
  }
  // What is left is one more component: the first, which is the one dropped.
  if (!path.empty()) parts.insert(parts.begin(), path);
  WStr out;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (!out.empty()) out += L'/';
    out += parts[i];
  }
  return out;
}

// Keeps the text before the blank run numbered count, a run of several blanks counting once. With
// fewer runs, or a count below 1, the whole text comes back.
WStr Word(const WStr& text, int64_t count) {
  if (count < 1) return text;
  int64_t seen = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == L' ') {
      ++seen;
      if (seen == count) {
        WStr cut = text.substr(0, i);
        // A separator at the cut belongs to the list, not to the word: "Rock; Pop" cut to one word
        // gives "Rock".
        if (!cut.empty() && cut.back() == L';') cut.pop_back();
        // A comma from a tag value is still in its held form here, so it is the marker that has to
        // be removed from the end.
        const WStr comma(kComma);
        if (cut.size() >= comma.size() && cut.compare(cut.size() - comma.size(), comma.size(), comma) == 0) {
          cut.resize(cut.size() - comma.size());
        }
        return cut;
      }
      while (i < text.size() && text[i] == L' ') ++i;
    } else {
      ++i;
    }
  }
  return text;
}

// A count of 2 or more gives ranges of that many letters, otherwise the letter itself. With 5,
// "House" has letter index 7, range index 1 and first index 5, so the result is "f-j". Digits give
// "0-9"; an empty text or any other first character gives "@".
WStr Group(int64_t count, WStr text) {
  bool ranges = count >= 2;
  if (count < 1) count = 1;
  text = Lower(text);
  size_t start = text.find_first_not_of(L' ');
  if (start == WStr::npos) return L"@";
  wchar_t c = text[start];
  if (c >= L'0' && c <= L'9') return L"0-9";
  if (c < L'a' || c > L'z') return L"@";
  if (!ranges) return WStr(1, c);
  int64_t index = (c - L'a') / count;
  int64_t first = index * count;
  // The last range may be short: with 5, "z" starts a range at index 25 and gives "z-z", not
  // characters beyond the alphabet.
  int64_t last = std::min<int64_t>(first + count - 1, 25);
  WStr out;
  out += static_cast<wchar_t>(L'a' + first);
  out += L'-';
  out += static_cast<wchar_t>(L'a' + last);
  return out;
}

// The separator must not be empty, or the position would never advance and the loop would not end.
// Empty pieces are kept and there is always at least one: "a,,b" gives three, an empty text gives
// one empty piece.
std::vector<WStr> SplitAll(const WStr& text, const WStr& sep) {
  std::vector<WStr> pieces;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(sep, pos);
    if (hit == WStr::npos) {
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
}

// The date must be seven numbers separated by commas, in the order AddSourceDate writes them;
// anything else gives an empty text. For "2024,3,9,14,5,0,0" the format "yyyy-mm-dd" gives
// "2024-03-09".
WStr SourceDate(const WStr& format, const WStr& date) {
  if (date.empty()) return WStr();
  std::vector<WStr> parts = SplitAll(date, L",");
  if (parts.size() != 7) return WStr();
  int64_t v[7];
  for (int i = 0; i < 7; ++i) v[i] = Number(parts[i]);
  WStr year = Decimal(v[0]);
  // The order matters, as the codes are replaced one after another: "yyyy" must go before "yy" and
  // "ms" before "m" and "s", or the shorter code would eat part of the longer. Minutes are "x"
  // because "m" is the month. Codes are case-sensitive and are also replaced inside ordinary words
  // of the format.
  const std::pair<const wchar_t*, WStr> codes[] = {
      {L"ms", Padded(v[6], 3)},
      {L"yyyy", year},
      {L"yy", year.size() > 2 ? year.substr(2) : WStr()},
      {L"mm", Padded(v[1], 2)},
      {L"m", Decimal(v[1])},
      {L"dd", Padded(v[2], 2)},
      {L"d", Decimal(v[2])},
      {L"hh", Padded(v[3], 2)},
      {L"h", Decimal(v[3])},
      {L"xx", Padded(v[4], 2)},
      {L"x", Decimal(v[4])},
      {L"ss", Padded(v[5], 2)},
      {L"s", Decimal(v[5])},
  };
  WStr out = format;
  for (const auto& code : codes) ReplaceAll(out, code.first, code.second, false);
  return out;
}

// Entries must be in upper case, since RightmostAction raises the text to upper case before
// comparing, and each needs a branch in Compute. The closing bracket is part of the name, so
// "[IF]" cannot match the start of "[IFCOMP]".
const wchar_t* const kActions[] = {
    L"[UPPER]",        L"[LOWER]",          L"[RIGHT]",         L"[GRAB]",      L"[TRIM]",
    L"[DEL]",          L"[SETLEN]",         L"[IFCOMP]",        L"[IF!COMP]",   L"[IFMULTI]",
    L"[IF!MULTI]",     L"[IFEQUALS]",       L"[IF!EQUALS]",     L"[IF]",        L"[IFVALUE]",
    L"[TRIMFIRSTFOLDER]", L"[TRIMLASTFOLDER]", L"[MAXLENGTH]",  L"[FRONTFOLDER]", L"[BACKFOLDER]",
    L"[REPLACE]",      L"[WORD]",           L"[GROUP]",         L"[SPLIT]",     L"[SOURCE_DATE]",
};

class Expander {
 public:
  // copy_ refers to extra_, so the names filled in below are known to its lookups although it was
  // constructed before them.
  Expander(const NTag& tags, const XStrList* extraNames, bool slashesToDash)
      : tags_(tags), copy_(tags, extra_, slashesToDash) {
    if (extraNames) {
      for (int64_t i = 0; i < extraNames->Count(); ++i) {
        const wchar_t* name = extraNames->GetText(i);
        if (name) extra_.emplace_back(name);
      }
    }
  }

  WStr Run(const WStr& templateText) {
    CopyItems();
    WStr result = templateText;
    std::replace(result.begin(), result.end(), L'\\', L'/');
    // Must come before the tokens are replaced. Otherwise "[IFVALUE][artist],yes,no[]" would test
    // an item named after the artist's value instead of the item "artist".
    NormaliseFirstArguments(result);
    ReplaceTokens(result);
    ReplaceTagForms(result);
    RunActions(result);
    result = Unhold(result);
    if (result.size() > DynamicNaming::kMaxChars) result.resize(DynamicNaming::kMaxChars);
    return result;
  }

 private:
  void CopyItems() { origpath_ = CallerValue(tags_, L"origpath"); }

  // The first argument of the value tests is always a bare item name, also when the
  // author wrote it as a token or a tag form.
  static void NormaliseFirstArguments(WStr& text) {
    for (const wchar_t* action : {L"[IFVALUE]", L"[IFEQUALS]", L"[IF!EQUALS]"}) {
      const WStr name(action);
      size_t pos = 0;
      while ((pos = FindNoCase(text, name, pos)) != WStr::npos) {
        size_t after = pos + name.size();
        // Finding the form exactly at this position means it directly follows the action name; one
        // further along belongs to another argument. "[IFVALUE][tag]artist[],yes,no[]" becomes
        // "[IFVALUE]artist,yes,no[]".
        if (FindNoCase(text, L"[tag]", after) == after) {
          text.erase(after, 5);
          size_t close = text.find(kClose, after);
          if (close != WStr::npos) text.erase(close, 2);
        }
        pos = after;
      }
      // The bare bracket pass has to follow the tag form pass: run first, it would take "[tag]"
      // for a token and leave "tagartist[]".
      pos = 0;
      while ((pos = FindNoCase(text, name, pos)) != WStr::npos) {
        size_t after = pos + name.size();
        if (after < text.size() && text[after] == L'[') {
          text.erase(after, 1);
          size_t close = text.find(L']', after);
          if (close != WStr::npos) text.erase(close, 1);
        }
        pos = after;
      }
    }
  }

  void ReplaceTokens(WStr& text) {
    // The text in lower case, made again only when a replacement changed the text: every
    // token is looked for in it, and most of them are not there.
    WStr lower = Lower(text);
    // Tokens are compared with the lowered text as they stand, so an entry of the token table must
    // be in lower case to be found. The extra names are lowered before they are passed in.
    auto replaceAll = [&](const wchar_t* token, size_t length, const NamingToken* known) {
      if (length == 0) return;
      // Searching on from the inserted value (not from the start) keeps a template
      // "[" in front of a value such as "title]" from forming the token again for ever.
      size_t from = 0;
      size_t pos;
      while ((pos = lower.find(token, from, length)) != WStr::npos) {
        WStr value;
        if (known) {
          value = NamingTokens::Format(known->form, FirstValue(copy_.Get(known->item)));
        } else {
          // An extra token names its item brackets and all ("[outfile]").
          value = FirstValue(copy_.Get(WStr(token, length)));
        }
        text.replace(pos, length, value);
        from = pos;
        const bool cut = text.size() > DynamicNaming::kMaxChars;
        if (cut) text.resize(DynamicNaming::kMaxChars);
        lower = Lower(text);
        if (cut) break;
      }
    };
    for (const NamingToken& t : NamingTokens::All()) replaceAll(t.token, std::wcslen(t.token), &t);
    for (const WStr& e : extra_) {
      const WStr token = Lower(e);
      replaceAll(token.c_str(), token.size(), nullptr);
    }
  }

  void ReplaceTagForms(WStr& text) {
    ReplaceForm(text, L"[tag]", [this](const WStr& inside) { return FirstValue(copy_.Get(inside)); });
    ReplaceForm(text, L"[multitag]", [this](const WStr& inside) {
      WStr all = copy_.Get(inside);
      ReplaceAll(all, L"\r", L"; ", false);
      return all;
    });
    ReplaceForm(text, L"[tags]", [this](const WStr& inside) {
      std::vector<WStr> pieces = SplitAll(inside, L",");
      // Needs exactly an item name and a delimiter, so a comma as delimiter is written "_COMMA_".
      // With the values Rock and Pop, "[tags]genre, + []" gives "Rock + Pop".
      if (pieces.size() != 2) return WStr();
      WStr delimiter = pieces[1];
      ReplaceAll(delimiter, kAuthorComma, L",", false);
      WStr all = copy_.Get(pieces[0]);
      ReplaceAll(all, L"\r", delimiter, false);
      return all;
    });
  }

  template <class Fn>
  static void ReplaceForm(WStr& text, const WStr& opening, Fn value) {
    // Each round starts from the beginning again, which does not reread values as forms because
    // their "[" is held. The opening must be given in lower case. One without a closing "[]" ends
    // the loop and stays in the text.
    for (;;) {
      size_t pos = Lower(text).find(opening);
      if (pos == WStr::npos) return;
      size_t close = text.find(kClose, pos);
      if (close == WStr::npos) return;
      WStr inside = text.substr(pos + opening.size(), close - pos - opening.size());
      text.replace(pos, close + 2 - pos, value(inside));
      if (text.size() > DynamicNaming::kMaxChars) text.resize(DynamicNaming::kMaxChars);
    }
  }

  // The action that starts furthest to the right, or null; the innermost of nested
  // actions runs first. Scanning back over the "[" keeps each step short.
  static const wchar_t* RightmostAction(const WStr& text, size_t& at) {
    size_t pos = text.size();
    while (pos > 0) {
      // The loop condition keeps pos above 0 here, so the subtraction cannot wrap round.
      pos = text.rfind(L'[', pos - 1);
      if (pos == WStr::npos) return nullptr;
      for (const wchar_t* candidate : kActions) {
        size_t length = std::char_traits<wchar_t>::length(candidate);
        if (text.size() - pos < length) continue;
        bool same = true;
        for (size_t i = 0; i < length && same; ++i) same = UpperAscii(text[pos + i]) == candidate[i];
        if (same) {
          at = pos;
          return candidate;
        }
      }
    }
    return nullptr;
  }

  // In "[UPPER][GRAB]1,3,abcdef[][]" the rightmost action is [GRAB] with "1,3,abcdef"; its result
  // leaves "[UPPER]abc[]", and the next round gives "ABC".
  void RunActions(WStr& text) {
    for (;;) {
      size_t best = 0;
      const wchar_t* action = RightmostAction(text, best);
      if (!action) return;
      size_t nameLength = std::char_traits<wchar_t>::length(action);
      size_t close = text.find(kClose, best);
      // An unclosed action ends the whole run: it and the actions to its left stay in the result
      // as text.
      if (close == WStr::npos) return;
      // An action name always ends in "]", so its own text holds no "[]".
      WStr arguments = text.substr(best + nameLength, close - best - nameLength);
      WStr output = Compute(action, std::move(arguments));
      text.replace(best, close + 2 - best, output);
      if (text.size() > DynamicNaming::kMaxChars) text.resize(DynamicNaming::kMaxChars);
    }
  }

  // Any text other than these counts as yes, "true" included; ItemCopy has already turned "yes"
  // and nonzero numbers into "1".
  bool IsCompilation() const {
    WStr value = copy_.Get(L"compilation");
    return !value.empty() && !EqualsNoCase(value, L"no") && !EqualsNoCase(value, L"false") &&
           !EqualsNoCase(value, L"0");
  }

  bool IsMultiDisc() const {
    return Number(NamingTokens::Format(NamingToken::Form::DiscTotal, FirstValue(copy_.Get(L"disc")))) > 1;
  }

  bool TagEquals(const WStr& tag, const WStr& equals) const {
    // An item name equal to the wanted value counts as a match whatever the item holds.
    if (EqualsNoCase(tag, equals)) return true;
    // One matching value of several is enough. A missing item splits into one empty piece, so it
    // equals an empty second argument.
    for (const WStr& value : SplitAll(copy_.Get(tag), L"\r")) {
      if (EqualsNoCase(value, equals)) return true;
    }
    return false;
  }

  std::vector<WStr> SourceFolders() const {
    if (origpath_.empty()) return {};
    return SplitAll(origpath_, L"/");
  }

  // Arguments must be taken in the order they are written. The free text usually comes last and is
  // read with Rest, so that it may contain commas of its own.
  WStr Compute(const WStr& action, WStr arguments) {
    Args args(std::move(arguments));
    if (action == L"[UPPER]") return Upper(args.Rest());
    if (action == L"[LOWER]") return Lower(args.Rest());
    if (action == L"[RIGHT]") {
      int64_t count = Number(args.Next());
      WStr s = args.Rest();
      if (count <= 0) return WStr();
      if (static_cast<uint64_t>(count) >= s.size()) return s;
      return s.substr(s.size() - static_cast<size_t>(count));
    }
    if (action == L"[GRAB]") {
      // Positions start at 1 and both ends are included: "2,4,abcdef" gives "bcd". An end of 0 or
      // beyond the text means its last character; a start outside the text gives nothing.
      int64_t from = Number(args.Next());
      int64_t to = Number(args.Next());
      WStr s = args.Rest();
      int64_t length = static_cast<int64_t>(s.size());
      if (to <= 0 || to > length) to = length;
      if (from < 1 || from > length || to < from) return WStr();
      return s.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
    }
    if (action == L"[TRIM]") {
      WStr s = args.Rest();
      TrimSpaces(s);
      return s;
    }
    if (action == L"[DEL]") {
      // Reads positions as [GRAB] does, so "2,4,abcdef" gives "aef", but a range that makes no
      // sense leaves the text whole instead of emptying it.
      int64_t from = Number(args.Next());
      int64_t to = Number(args.Next());
      WStr s = args.Rest();
      int64_t length = static_cast<int64_t>(s.size());
      if (to <= 0 || to > length) to = length;
      if (from < 1 || from > length || to < from) return s;
      s.erase(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
      return s;
    }
    if (action == L"[SETLEN]") {
      // Cuts or pads to count characters. The padding codes are character numbers, and the front
      // one wins when both are set: "5,48,0,42" gives "00042". A negative count leaves the text
      // alone.
      int64_t count = Number(args.Next());
      int64_t pre = Number(args.Next());
      int64_t post = Number(args.Next());
      WStr s = args.Rest();
      int64_t length = static_cast<int64_t>(s.size());
      if (length > count) {
        if (count < 0) return s;
        s.resize(static_cast<size_t>(count));
        return s;
      }
      // Limited before the padding is built, so a huge count in a template cannot ask for a huge
      // string.
      size_t target = static_cast<size_t>(std::min<int64_t>(count, DynamicNaming::kMaxChars));
      if (target <= s.size()) return s;
      size_t missing = target - s.size();
      if (pre != 0) return WStr(missing, PadChar(pre)) + s;
      if (post != 0) return s + WStr(missing, PadChar(post));
      return s + WStr(missing, L' ');
    }
    if (action == L"[IFCOMP]") return IsCompilation() ? args.Rest() : WStr();
    if (action == L"[IF!COMP]") return IsCompilation() ? WStr() : args.Rest();
    if (action == L"[IFMULTI]") return IsMultiDisc() ? args.Rest() : WStr();
    if (action == L"[IF!MULTI]") return IsMultiDisc() ? WStr() : args.Rest();
    if (action == L"[IFEQUALS]" || action == L"[IF!EQUALS]") {
      WStr tag = args.Next();
      WStr equals = args.Next();
      WStr s = args.Rest();
      ReplaceAll(s, kAuthorComma, L",", false);
      bool match = TagEquals(tag, equals);
      if (action == L"[IF!EQUALS]") match = !match;
      return match ? s : WStr();
    }
    if (action == L"[IF]") {
      WStr value = args.Next();
      WStr condition = args.Next();
      WStr match = args.Next();
      WStr yes = args.Next();
      WStr no = args.Rest();
      // Stays false for an unknown condition, which selects the last argument.
      // "[IF]abc,len<,5,short,long[]" compares 3 with 5 and gives "short".
      bool holds = false;
      int64_t length = static_cast<int64_t>(value.size());
      if (condition == L"=") {
        holds = EqualsNoCase(value, match);
      } else if (condition == L"len<") {
        holds = length < Number(match);
      } else if (condition == L"len>") {
        holds = length > Number(match);
      } else if (condition == L"len=") {
        holds = length == Number(match);
      }
      WStr out = holds ? yes : no;
      // Done only after the arguments are separated; a plain comma in the yes text would have
      // ended that argument.
      ReplaceAll(out, kAuthorComma, L",", false);
      return out;
    }
    if (action == L"[IFVALUE]") {
      WStr tag = args.Next();
      WStr yes = args.Next();
      WStr no = args.Rest();
      // Asks whether the named item has a value, not whether the argument text is empty.
      return copy_.Get(tag).empty() ? no : yes;
    }
    if (action == L"[TRIMFIRSTFOLDER]") return TrimFirstFolder(args.Rest());
    if (action == L"[TRIMLASTFOLDER]") return TrimLastFolder(args.Rest());
    if (action == L"[MAXLENGTH]") {
      int64_t max = Number(args.Next());
      // Held commas and brackets become single characters first, so each counts as one and no
      // marker is cut in half. The result is held again because an enclosing action may still
      // split it at commas. A negative maximum means no limit.
      WStr s = Unhold(args.Rest());
      if (max >= 0 && s.size() > static_cast<uint64_t>(max)) s.resize(static_cast<size_t>(max));
      return Hold(s);
    }
    if (action == L"[FRONTFOLDER]" || action == L"[BACKFOLDER]") {
      int64_t pos = Number(args.Rest());
      std::vector<WStr> folders = SourceFolders();
      // For a source path "A/B/C", position 1 is "A" from the front and "C" from the back.
      int64_t count = static_cast<int64_t>(folders.size());
      if (pos < 1 || pos > count) return WStr();
      return action == L"[FRONTFOLDER]" ? folders[static_cast<size_t>(pos - 1)]
                                        : folders[static_cast<size_t>(count - pos)];
    }
    if (action == L"[REPLACE]") {
      WStr search = UnholdCommas(args.Next());
      WStr replacement = UnholdCommas(args.Next());
      WStr s = args.Rest();
      if (search.empty()) return s;
      // The text is opened up so that a search for a comma finds those that came from tag values,
      // then held again for enclosing actions. The search ignores ASCII case.
      s = Unhold(s);
      ReplaceAll(s, search, replacement, true);
      return Hold(s);
    }
    if (action == L"[WORD]") {
      // Here the text comes first, so it ends at the first plain comma: "[WORD]One Two Three,2[]"
      // gives "One Two".
      WStr s = args.Next();
      int64_t count = Number(args.Rest());
      return Word(s, count);
    }
    if (action == L"[GROUP]") {
      int64_t count = Number(args.Next());
      return Group(count, args.Rest());
    }
    if (action == L"[SPLIT]") {
      WStr on = UnholdCommas(args.Next());
      WStr s = Unhold(args.Next());
      int64_t index = Number(args.Rest());
      // A missing, zero or negative index means the first piece; one beyond the last piece gives
      // nothing. "[SPLIT] - ,A - B,2[]" gives "B".
      if (index < 2) index = 1;
      if (on.empty() || s.empty()) return WStr();
      std::vector<WStr> pieces = SplitAll(s, on);
      if (static_cast<uint64_t>(index) > pieces.size()) return WStr();
      return pieces[static_cast<size_t>(index - 1)];
    }
    if (action == L"[SOURCE_DATE]") {
      WStr format = args.Next();
      // Read from the caller's collection and not through the copy, which would hold the commas
      // that SourceDate splits at.
      return SourceDate(format, CallerValue(tags_, L"SOURCE_DATE"));
    }
    return WStr();
  }

  const NTag& tags_;
  std::vector<WStr> extra_;
  ItemCopy copy_;
  WStr origpath_;
};

}  // namespace

// Gives plain text and does not clean it for use as a file name; ExpandPath adds that step. With
// slashesToDash, slashes inside values become dashes, except in the source path items and the
// extra names.
XStr DynamicNaming::Expand(const XStr& templateText, const NTag& tags, const XStrList* extraNames,
                           bool slashesToDash) {
  Expander expander(tags, extraNames, slashesToDash);
  WStr result = expander.Run(templateText.p);
  return XStr(result.c_str());
}

// True lets MakeSafeRelativePath return the path as it is; false only means that it has to be
// rebuilt. An empty path counts as true.
bool DynamicNaming::IsSafeRelativePath(const wchar_t* path) {
  if (!path || !*path) return true;
  // A component the safe-name rules leave alone: below their cut length, not begun by a
  // dot or blank (they strip those, and "." and ".." begin so too), without control
  // characters or DEL (replaced below) and without "/" (a separator here).
  for (const wchar_t* component = path;;) {
    // The test for "/" catches a leading or doubled slash, and the one for the terminator a
    // trailing slash, all of which the rebuild removes.
    if (*component == L'.' || *component == L' ' || *component == L'/' || *component == 0) return false;
    const wchar_t* end = component;
    for (; *end != 0 && *end != L'/'; ++end)
      if (*end < 32 || *end == 127) return false;
    if (end - component >= kSafeNameCutLength) return false;
    if (*end == 0) return true;
    component = end + 1;
  }
}

XStr DynamicNaming::MakeSafeRelativePath(const XStr& path) {
  if (IsSafeRelativePath(path.p)) return path;
  WStr text(path.p);
  WStr out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t slash = text.find(L'/', pos);
    if (slash == WStr::npos) slash = text.size();
    WStr component = text.substr(pos, slash - pos);
    pos = slash + 1;
    // Drops what leading, doubled and trailing slashes produce: "/a//b/" is rebuilt as "a/b".
    if (component.empty()) continue;
    // The safe-name rules leave code 31 and DEL alone; neither belongs in a name.
    for (wchar_t& c : component) {
      if (c < 32 || c == 127) c = L'_';
    }
    XStr safe(component.c_str());
    XPath::MakeSafeFileName(safe, false, nullptr, false, false);
    // A component with nothing left after cleaning loses its level, so the result may have fewer
    // folders than the input, or be empty.
    if (safe.IsEmpty()) continue;
    if (!out.empty()) out += L'/';
    out += safe.p;
  }
  return XStr(out.c_str());
}

XStr DynamicNaming::ExpandPath(const XStr& templateText, const NTag& tags, const XStrList* extraNames) {
  return MakeSafeRelativePath(Expand(templateText, tags, extraNames, true));
}

// Searches the unexpanded template, so a token or action counts even when it stands in a branch
// that would not be chosen.
bool DynamicNaming::NeedsMetaFromFiles(const XStr& templateText) {
  // Besides the tokens of tag values and audio properties: the tag forms and the
  // actions that test tag values.
  static const wchar_t* const kReadingTags[] = {L"[tag]",      L"[ifequals]", L"[IFVALUE]", L"[IF!EQUALS]", L"[TAGS]",
                                                L"[IFCOMP]",   L"[IF!COMP]",  L"[IFMULTI]", L"[IF!MULTI]"};
  const WStr lower = Lower(templateText.p);
  for (const NamingToken& token : NamingTokens::All()) {
    if (token.needsSource && lower.find(token.token) != WStr::npos) return true;
  }
  for (const wchar_t* text : kReadingTags) {
    if (lower.find(Lower(text)) != WStr::npos) return true;
  }
  return false;
}

// Changes the caller's collection and must come before Expand, which takes the collection as const
// and adds no date items itself.
void DynamicNaming::AddNowValues(NTag& tags) { NamingTokens::AddNowItems(tags); }

// Writes seven unpadded numbers such as "2024,3,9,14,5,0,0". SourceDate relies on this count and
// order, so the two must change together.
void DynamicNaming::AddSourceDate(NTag& tags, const XSystemTime& when) {
  tags.AddTag(L"source_date",
              XStr::PrintFStatic(L"%d,%d,%d,%d,%d,%d,%d", static_cast<int>(when.Year), static_cast<int>(when.Month),
                                 static_cast<int>(when.Day), static_cast<int>(when.Hour),
                                 static_cast<int>(when.Minute), static_cast<int>(when.Second),
                                 static_cast<int>(when.Milliseconds))
                  .p);
}

// With an empty path, the path "-" or an unreadable creation time, only the current date values
// are added and no source date item.
void DynamicNaming::AddDateValues(NTag& tags, const XStr& sourcePath) {
  AddNowValues(tags);
  if (sourcePath.IsEmpty() || sourcePath == L"-") return;
  bool failed = false;
  uint64_t created = XPath::GetCreationTime(sourcePath, &failed);
  if (failed) return;
  XSystemTime when = XSys::FileTimeToSystemTime(created);
  // The source date of a file is kept to whole seconds, so the code "ms" gives "000" for it;
  // AddDateValuesForTime passes on the milliseconds it is given.
  when.Milliseconds = 0;
  AddSourceDate(tags, when);
}

void DynamicNaming::AddDateValuesForTime(NTag& tags, const XSystemTime& when) {
  AddNowValues(tags);
  AddSourceDate(tags, when);
}
