// Command-line texts: the tokeniser of XStrList and the quoting of XStr that feeds it.
#include <string>

#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

XStr XStr::QuoteEscaped(const wchar_t* text) {
    XStr quoted;
    quoted.AppendChar(L'"');
    for (const wchar_t* s = text ? text : L""; *s; ++s) {
        if (*s == L'\\' || *s == L'"') quoted.AppendChar(L'\\');
        quoted.AppendChar(*s);
    }
    quoted.AppendChar(L'"');
    return quoted;
}

XStr XStr::QuoteOptionName(const wchar_t* name) {
    if (!name) name = L"";
    XStr written;
    // The pairing drops one further dash behind the option's own: a name that starts
    // with a dash needs a spare one.
    if (*name == L'-') written.AppendChar(L'-');
    bool plain = true;
    for (const wchar_t* s = name; *s; ++s) {
        if (*s == L' ' || *s == L'"' || *s == L'\\') plain = false;
    }
    // A name with a space would split into two tokens (the second taken as the value),
    // and a quote or backslash would be eaten by the tokeniser: such names are quoted
    // like values.
    written += plain ? XStr(name) : QuoteEscaped(name);
    return written;
}

void XStrList::SplitCommandLine(const wchar_t* text) {
    if (!text) return;
    std::wstring token;
    bool quoted = false;
    bool started = false;
    for (const wchar_t* s = text;; ++s) {
        wchar_t c = *s;
        if (c == L'\\') {
            // A trailing backslash has nothing to escape and is dropped.
            if (s[1] == 0) c = 0;
            else {
                token += *++s;
                started = true;
                continue;
            }
        }
        if (c == 0 || (c == L' ' && !quoted)) {
            if (started) Add(token.c_str());
            if (c == 0) return;
            token.clear();
            started = false;
        } else if (c == L'"') {
            quoted = !quoted;
            started = true;
        } else {
            token += c;
            started = true;
        }
    }
}

void XStrList::SetFromCommandLine(const wchar_t* text) {
    RemoveAll();
    SplitCommandLine(text);
}

void XStrList::SetCommandLine(const wchar_t* program, const wchar_t* arguments) {
    RemoveAll();
    Add(program ? program : L"");
    SplitCommandLine(arguments);
}

XStr XStrList::JoinQuoted() const {
    XStr line;
    for (int64_t i = 0; i < Count(); ++i) {
        if (i > 0) line.AppendChar(L' ');
        line += XStr::QuoteForCommandLine(GetText(i));
    }
    return line;
}
