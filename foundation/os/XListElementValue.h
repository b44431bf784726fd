#pragma once

#include <cstdint>

#include "foundation/containers/XStrList.h"

class XStr;

// Options as name/value pairs, read from and written to command lines of the form
// '-name=value' or '-name value'. The sync workers hand options to the converter this way
// and the modules receive their settings texts in the same form. Names may repeat; lookups
// find the first.
class XListElementValue {
public:
    XStrList Element;  // names, without their leading dashes
    XStrList Value;    // values, parallel to Element; empty for an option without one

    // The process's own command line.
    XListElementValue();
    // A whole command line; a program path in double quotes at its start is skipped.
    explicit XListElementValue(const wchar_t* commandLine);
    XListElementValue(const wchar_t* text, int startPos);
    XListElementValue(int argc, const char* const* argv, int firstIndex);
    XListElementValue(const XListElementValue& other);
    XListElementValue& operator=(const XListElementValue& other);
    ~XListElementValue();

    // Clears, tokenises the text from the 1-based start position (<= 0 counts as 1), pairs.
    void ParseCommandLine(const wchar_t* text, int startPos);
    // argv[firstIndex] .. argv[argc - 1], each one whole token.
    void ParseArgv(int argc, const char* const* argv, int firstIndex);
    // Clears and pairs the tokens; the first token without any '-' ends the list.
    void ParseTokens(const XStrList& tokens);
    // The pairs as one command line that ParseCommandLine reads back to the same pairs.
    XStr ToCommandLine() const;

    void Add(const wchar_t* name, const wchar_t* value, uint64_t itemValue = 0);
    bool GetAt(int64_t index, XStr& name, XStr& value) const;
    int64_t IndexOf(const wchar_t* name, bool ignoreCase = false) const;
    bool Exists(const wchar_t* name, bool ignoreCase = false) const;
    bool GetValue(const wchar_t* name, XStr& value, bool ignoreCase = false) const;
    void Copy(const XListElementValue& other);
    void Delete(int64_t index);
    int64_t Count() const;
};
