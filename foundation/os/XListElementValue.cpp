/*
 * Translates between command-line text and two parallel lists of option names and values.
 * ParseCommandLine splits text into tokens and ParseArgv decodes ready-made ones; both end in
 * ParseTokens, which pairs them through Add. ToCommandLine goes the other way. Entry i of Element
 * belongs to entry i of Value, so code that changes one list must change the other at the same
 * index.
 */
#include "foundation/os/XListElementValue.h"

#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"
#include "foundation/os/XSys.h"

namespace {

// Where parsing of a whole command line starts: behind a program path in double quotes.
int StartBehindProgram(const XStr& commandLine) {
    // String positions count from 1 and FindChar answers 0 for not found. In "/a b" -x=1 the
    // search starts at 2, behind the opening quote, finds the closing one at 6, and parsing starts
    // at 7. Without a closing quote it starts at 1.
    if (commandLine.Length() > 0 && commandLine.p[0] == L'"') {
        int close = commandLine.FindChar(L'"', 2);
        if (close != 0) return close + 1;
    }
    return 1;
}

}  // namespace

XListElementValue::XListElementValue() {
    XStr commandLine = XSys::GetArguments();
    ParseCommandLine(commandLine.p, StartBehindProgram(commandLine));
}

XListElementValue::XListElementValue(const wchar_t* commandLine) {
    XStr text(commandLine);
    ParseCommandLine(text.p, StartBehindProgram(text));
}

XListElementValue::XListElementValue(const wchar_t* text, int startPos) {
    ParseCommandLine(text, startPos);
}

XListElementValue::XListElementValue(int argc, const char* const* argv, int firstIndex) {
    ParseArgv(argc, argv, firstIndex);
}

XListElementValue::XListElementValue(const XListElementValue& other) : Element(other.Element), Value(other.Value) {}

XListElementValue& XListElementValue::operator=(const XListElementValue& other) {
    if (this != &other) Copy(other);
    return *this;
}

XListElementValue::~XListElementValue() = default;

void XListElementValue::ParseCommandLine(const wchar_t* text, int startPos) {
    Element.RemoveAll();
    Value.RemoveAll();
    XStr source(text);
    if (startPos < 1) startPos = 1;
    XStr tail = source.Mid(startPos);
    XStrList tokens;
    tokens.SplitCommandLine(tail.p);
    ParseTokens(tokens);
}

void XListElementValue::ParseArgv(int argc, const char* const* argv, int firstIndex) {
    XStrList tokens;
    // A negative index counts as 0, and a null argv leaves no tokens, so the result is an empty
    // list.
    if (firstIndex < 0) firstIndex = 0;
    for (int i = firstIndex; argv && i < argc; ++i) {
        // Arguments are often paths, which need not be UTF-8: decode them so that they
        // name the same file again.
        tokens.Add(XNativePath::Decode(argv[i] ? argv[i] : "").p);
    }
    ParseTokens(tokens);
}

void XListElementValue::ParseTokens(const XStrList& tokens) {
    Element.RemoveAll();
    Value.RemoveAll();
    int64_t count = tokens.Count();
    for (int64_t i = 0; i < count; ++i) {
        XStr token(tokens.GetText(i));
        // The position counts from 1, while p counts from 0, so p[nameStart - 1] below is the
        // character right after the dash. For a lone dash that is the terminator.
        int dash = token.FindChar(L'-');
        if (dash == 0) break;
        int nameStart = dash + 1;
        if (token.p[nameStart - 1] == L'-') ++nameStart;
        XStr rest = token.Mid(nameStart);
        int equals = rest.FindChar(L'=');
        // For --size=a=b the name starts at 3, rest is size=a=b and equals is 5, so Left(4) gives
        // size and Mid(6) gives a=b. Only the first equals sign splits.
        if (equals != 0) {
            XStr name = rest.Left(equals - 1);
            XStr value = rest.Mid(equals + 1);
            Add(name.p, value.p);
        } else if (i + 1 < count && tokens.GetText(i + 1)[0] != L'-') {
            // The next token is taken as the value only when it does not start with a dash, and is
            // then skipped. The tokens -n -5 therefore make two options, n and 5, both without a
            // value; a value with a leading dash needs the equals form.
            Add(rest.p, tokens.GetText(i + 1));
            ++i;
        } else {
            Add(rest.p, L"");
        }
    }
}

XStr XListElementValue::ToCommandLine() const {
    XStr line;
    int64_t count = Element.Count();
    for (int64_t i = 0; i < count; ++i) {
        if (i > 0) line.AppendChar(L' ');
        line.AppendChar(L'-');
        line += XStr::QuoteOptionName(Element.GetText(i));
        const wchar_t* value = Value.GetText(i);
        // An empty value is written as the bare name. The next option starts with a dash, so
        // reading the line back cannot mistake it for the value.
        if (value[0]) {
            // The tokeniser takes a backslash as "next character literally", so both it and
            // the quote are escaped: a value with either comes back unchanged.
            line.Append(L"=\"");
            // The value a"b\c is written as "a\"b\\c".
            for (const wchar_t* p = value; *p; ++p) {
                if (*p == L'\\' || *p == L'"') line.AppendChar(L'\\');
                line.AppendChar(*p);
            }
            line.AppendChar(L'"');
        }
    }
    return line;
}

void XListElementValue::Add(const wchar_t* name, const wchar_t* value, uint64_t itemValue) {
    // Null texts are stored as empty ones, and both lists get an entry in every case, which keeps
    // the indexes in step.
    Element.Add(name ? name : L"", itemValue);
    Value.Add(value ? value : L"", itemValue);
}

bool XListElementValue::GetAt(int64_t index, XStr& name, XStr& value) const {
    // Indexes count from 0. An index out of range empties both outputs, so nothing from an earlier
    // call stays in them.
    if (index < 0 || index >= Element.Count()) {
        name = L"";
        value = L"";
        return false;
    }
    name = Element.GetText(index);
    value = Value.GetText(index);
    return true;
}

int64_t XListElementValue::IndexOf(const wchar_t* name, bool ignoreCase) const {
    return Element.IndexOf(name ? name : L"", ignoreCase);
}

bool XListElementValue::Exists(const wchar_t* name, bool ignoreCase) const {
    return IndexOf(name, ignoreCase) != -1;
}

// The result tells a missing option from one without a value: both give an empty text, but only
// the missing one gives false.
bool XListElementValue::GetValue(const wchar_t* name, XStr& value, bool ignoreCase) const {
    int64_t index = IndexOf(name, ignoreCase);
    if (index < 0) {
        value = L"";
        return false;
    }
    value = Value.GetText(index);
    return true;
}

void XListElementValue::Copy(const XListElementValue& other) {
    Element.Copy(other.Element);
    Value.Copy(other.Value);
}

void XListElementValue::Delete(int64_t index) {
    // Both entries must go together, or every later name would be paired with its neighbour's
    // value.
    Element.Delete(index);
    Value.Delete(index);
}

int64_t XListElementValue::Count() const {
    // Element alone is counted, which holds for Value as long as the two lists are changed
    // together.
    return Element.Count();
}
