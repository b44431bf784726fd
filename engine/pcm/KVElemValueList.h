#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "engine/pcm/KVElemValue.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

// The settings text of an encoder or DSP effect (-name="value" -flag ...) as an ordered
// list of element/value pairs: the settings pages build it, the settings store keeps its
// text, the sync engine hands that text to the converter, and the modules read it back.
//
// Names may repeat and keep their order; every lookup ignores ASCII case and finds the
// first pair of that name. The pairs themselves live in an XListElementValue, which owns
// the tokenising and writing rules.
class KVElemValueList {
public:
    // A number as the settings pages take it: whole when the text had no '.'.
    using Number = std::variant<int64_t, double>;

    // The element under which a command line for an outside tool is stored. Such a line
    // carries its own double quotes, which would end the quoted value early in the
    // alternate written form; they travel as CLIQuote instead.
    static constexpr const wchar_t* CLIElement = L"cli_cmd";
    static constexpr const wchar_t* CLIQuote = L"{qt}";

    KVElemValueList();
    // Parses the text from its first token.
    explicit KVElemValueList(const wchar_t* text);

    static KVElemValueList withString(const wchar_t* text);
    // An empty list holding the command line under CLIElement (see addCLIVal).
    static KVElemValueList withCLIVal(const wchar_t* commandLine);

    int64_t count() const;
    // A copy of the pair at the index; nothing when the index is out of range.
    std::optional<KVElemValue> valueAtIndex(int64_t index) const;

    // The value of the first pair of that name (the empty text for a bare element), or
    // nothing / the default when no pair has that name. A null default gives the empty
    // text.
    std::optional<XStr> findValue(const wchar_t* name) const;
    XStr findValue(const wchar_t* name, const wchar_t* defaultValue) const;
    // Leading blanks, an optional sign and the digits up to the first other character;
    // 0 when there are none. The default counts only when the element is absent.
    int64_t findIntValue(const wchar_t* name, int64_t defaultValue = 0) const;
    // A decimal number without exponent.
    double findDoubleValue(const wchar_t* name, double defaultValue = 0.0) const;
    // A floating-point number when the value holds a '.', else a whole one.
    std::optional<Number> findNumber(const wchar_t* name) const;
    Number findNumber(const wchar_t* name, Number defaultValue) const;
    // Seconds in the text, milliseconds to the caller (truncated).
    int64_t findMSValue(const wchar_t* name) const;
    // The value decoded from Base64; nothing when the element is absent.
    std::optional<XMemBuffer> findBinValue(const wchar_t* name) const;
    bool containsElem(const wchar_t* name) const;

    void addElem(const wchar_t* name);
    void addElem(const wchar_t* name, const wchar_t* value);
    void addElemIntValue(const wchar_t* name, int64_t value);
    // The value with that many decimals, trailing zeros cut ("2.5" for 2.50 and 2).
    void addElemDoubleValue(const wchar_t* name, double value, int precision);
    // Milliseconds written as seconds with up to three decimals.
    void addElemMSValue(const wchar_t* name, int64_t milliseconds);
    // The bytes as Base64 on one line.
    void addElemBinValue(const wchar_t* name, const void* bytes, uint64_t count);
    // Removes the first pair of that name, if there is one.
    void clearElem(const wchar_t* name);
    // Appends every pair of the other list in its order; duplicates are kept.
    void addElems(const KVElemValueList& other);
    void addElemsFromString(const wchar_t* text);

    // Appends the command line under CLIElement with every '"' written as CLIQuote.
    void addCLIVal(const wchar_t* commandLine);
    // The command line stored under CLIElement with its double quotes restored.
    std::optional<XStr> getCLIVal() const;

    // True when every pair of this list has, as the first pair of its name in the other
    // list, a pair with exactly the same value. False against no list; true when empty.
    bool isSubsetOf(const KVElemValueList* other) const;

    // -name for an empty value, else -name="value", separated by single blanks. Double
    // quotes and backslashes in values are escaped, so the text parses back to the same
    // pairs.
    XStr mergeToString() const;
    // -name value, the value in double quotes only when it holds a blank, for outside
    // tools that take options this way; nothing is escaped. An empty value still leaves
    // the blank behind the name.
    XStr mergeToString_alternate() const;
    XStr ffmerge() const { return mergeToString_alternate(); }

    // The pairs themselves, for code that hands them on directly.
    XListElementValue* lstElementValue() { return &list; }
    const XListElementValue* lstElementValue() const { return &list; }

private:
    XListElementValue list;
};
