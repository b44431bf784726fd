/*
 * Gives typed access to a list of name and value texts. Numbers, times, binary data and command
 * lines become plain text on the way in and are parsed on the way out, so the list itself holds
 * strings. The typed readers build on the one-argument findValue, whose empty optional means that
 * the name is absent, and only then does a default apply. Adding appends while lookups take the
 * first match, so replacing a value needs clearElem before addElem.
 */
#include "engine/pcm/KVElemValueList.h"

#include <cmath>

#include "foundation/text/XBase64.h"
#include "foundation/text/XStr2Number.h"

namespace {

// Turns a null argument into the empty text before it reaches the list.
const wchar_t* OrEmpty(const wchar_t* text) {
    return text ? text : L"";
}

}  // namespace

// XListElementValue's default constructor reads the process's own command line; a settings
// list starts empty instead.
KVElemValueList::KVElemValueList() : list(L"", 1) {}

KVElemValueList::KVElemValueList(const wchar_t* text) : list(OrEmpty(text), 1) {}

KVElemValueList KVElemValueList::withString(const wchar_t* text) {
    return KVElemValueList(text);
}

KVElemValueList KVElemValueList::withCLIVal(const wchar_t* commandLine) {
    KVElemValueList result;
    result.addCLIVal(commandLine);
    return result;
}

int64_t KVElemValueList::count() const {
    return list.Count();
}

std::optional<KVElemValue> KVElemValueList::valueAtIndex(int64_t index) const {
    KVElemValue pair;
    if (!list.GetAt(index, pair.element, pair.value)) return std::nullopt;
    return pair;
}

std::optional<XStr> KVElemValueList::findValue(const wchar_t* name) const {
    XStr value;
    if (!list.GetValue(OrEmpty(name), value, true)) return std::nullopt;
    return value;
}

XStr KVElemValueList::findValue(const wchar_t* name, const wchar_t* defaultValue) const {
    std::optional<XStr> value = findValue(name);
    return value ? *value : XStr(OrEmpty(defaultValue));
}

int64_t KVElemValueList::findIntValue(const wchar_t* name, int64_t defaultValue) const {
    std::optional<XStr> value = findValue(name);
    return value ? XStr2Number::Str_Int64(*value) : defaultValue;
}

double KVElemValueList::findDoubleValue(const wchar_t* name, double defaultValue) const {
    std::optional<XStr> value = findValue(name);
    return value ? XStr2Number::Str_Double(*value) : defaultValue;
}

std::optional<KVElemValueList::Number> KVElemValueList::findNumber(const wchar_t* name) const {
    std::optional<XStr> value = findValue(name);
    if (!value) return std::nullopt;
    // FindChar gives 0 when the character is absent. "2.5" becomes a double and "25" an int64_t;
    // "1e3" has no '.', so it is read as whole and stops at the 'e', giving 1.
    if (value->FindChar(L'.') != 0) return Number(XStr2Number::Str_Double_Exp(*value));
    return Number(XStr2Number::Str_Int64(*value));
}

KVElemValueList::Number KVElemValueList::findNumber(const wchar_t* name, Number defaultValue) const {
    std::optional<Number> number = findNumber(name);
    // The default keeps its own alternative, so the caller must check which type came back.
    return number ? *number : defaultValue;
}

int64_t KVElemValueList::findMSValue(const wchar_t* name) const {
    double seconds = findDoubleValue(name);
    // The digits are summed in binary, so "1.001" reads as 1.00099999...: without the
    // nudge a value written by addElemMSValue would come back a millisecond short.
    double ms = seconds * 1000.0;
    // The nudge points away from zero for either sign: "-1.001" gives about -1001.000001, which
    // truncates to -1001.
    ms += ms < 0 ? -1e-6 : 1e-6;
    // Casting NaN, infinity or a value outside int64_t is undefined, so these give 0; the limit
    // lies just below 2^63, about 9.22e18.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18) return 0;
    return static_cast<int64_t>(std::trunc(ms));
}

std::optional<XMemBuffer> KVElemValueList::findBinValue(const wchar_t* name) const {
    std::optional<XStr> value = findValue(name);
    // Only a missing name gives nothing; a bare element still yields a buffer.
    if (!value) return std::nullopt;
    XMemBuffer bytes;
    XBase64::DecodeToBuffer(value->p, bytes, false);
    return bytes;
}

bool KVElemValueList::containsElem(const wchar_t* name) const {
    return list.Exists(OrEmpty(name), true);
}

void KVElemValueList::addElem(const wchar_t* name) {
    list.Add(OrEmpty(name), L"");
}

void KVElemValueList::addElem(const wchar_t* name, const wchar_t* value) {
    list.Add(OrEmpty(name), OrEmpty(value));
}

void KVElemValueList::addElemIntValue(const wchar_t* name, int64_t value) {
    list.Add(OrEmpty(name), XStr2Number::Int64_Str(value).p);
}

void KVElemValueList::addElemDoubleValue(const wchar_t* name, double value, int precision) {
    list.Add(OrEmpty(name), XStr2Number::Double_Str(value, precision, false).p);
}

void KVElemValueList::addElemMSValue(const wchar_t* name, int64_t milliseconds) {
    // Three decimals hold any millisecond: 1500 is written as "1.5" and 1001 as "1.001".
    addElemDoubleValue(name, static_cast<double>(milliseconds) / 1000.0, 3);
}

void KVElemValueList::addElemBinValue(const wchar_t* name, const void* bytes, uint64_t count) {
    list.Add(OrEmpty(name), XBase64::EncodeToStr(bytes, count, XBase64::NoLineBreaks).p);
}

void KVElemValueList::clearElem(const wchar_t* name) {
    int64_t index = list.IndexOf(OrEmpty(name), true);
    // Later pairs of the same name stay, and the next of them becomes the one lookups find.
    if (index >= 0) list.Delete(index);
}

void KVElemValueList::addElems(const KVElemValueList& other) {
    // Counted first, so that adding a list to itself copies each pair once.
    int64_t n = other.list.Count();
    XStr name;
    XStr value;
    for (int64_t i = 0; i < n; ++i) {
        other.list.GetAt(i, name, value);
        list.Add(name.p, value.p);
    }
}

void KVElemValueList::addElemsFromString(const wchar_t* text) {
    addElems(KVElemValueList(text));
}

void KVElemValueList::addCLIVal(const wchar_t* commandLine) {
    XStr value(OrEmpty(commandLine));
    // A line such as "a b" -x, quotes included, is stored as {qt}a b{qt} -x.
    value.Replace(L"\"", CLIQuote);
    // Appended, not replaced: getCLIVal keeps returning an earlier command line until clearElem
    // removes it.
    list.Add(CLIElement, value.p);
}

std::optional<XStr> KVElemValueList::getCLIVal() const {
    std::optional<XStr> value = findValue(CLIElement);
    if (value) value->Replace(CLIQuote, L"\"");
    return value;
}

bool KVElemValueList::isSubsetOf(const KVElemValueList* other) const {
    if (!other) return false;
    XStr name;
    XStr value;
    XStr otherValue;
    for (int64_t i = 0; list.GetAt(i, name, value); ++i) {
        // Each pair is held against the other list's first match only. With a=1 and a=2 in both
        // lists the answer is false, since the second pair is compared with a=1.
        if (!other->list.GetValue(name.p, otherValue, true)) return false;
        if (value.Compare(otherValue.p) != 0) return false;
    }
    return true;
}

XStr KVElemValueList::mergeToString() const {
    return list.ToCommandLine();
}

XStr KVElemValueList::mergeToString_alternate() const {
    XStr line;
    XStr name;
    XStr value;
    for (int64_t i = 0; list.GetAt(i, name, value); ++i) {
        // The separator goes before each pair but the first; after an empty value it follows the
        // blank behind the name, so two blanks stand in a row.
        if (i > 0) line.AppendChar(L' ');
        line.AppendChar(L'-');
        line += name;
        line.AppendChar(L' ');
        // Values b=192 and t=a b give -b 192 -t "a b".
        bool quote = value.FindChar(L' ') != 0;
        if (quote) line.AppendChar(L'"');
        line += value;
        if (quote) line.AppendChar(L'"');
    }
    return line;
}
