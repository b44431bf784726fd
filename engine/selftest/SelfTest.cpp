/*
 * Exercises the foundation classes with fixed inputs: text, formatting, number conversion,
 * buffers, JSON, lists, paths and dates. Each result goes through Check, where an optional
 * observer may replace the verdict; a failed verdict throws, so the first failure ends the whole
 * run. The blocks build their own objects and do not depend on each other. The number given to
 * CHECK_AT is a fixed label that reaches the observer and the message, not the position of the
 * check in the source.
 */
#include "engine/selftest/SelfTest.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/text/XDateTime.h"
#include "foundation/files/XFindFile.h"
#include "foundation/settings/XJSON.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XObj.h"
#include "foundation/containers/XObjNoName.h"
#include "foundation/containers/XObjSimpleArray.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/containers/XStrList.h"

namespace {

// The observer sees the number and the real result, and its answer is final: it can let a failed
// check pass or make a good one fail. Without an observer the result itself decides.
void Check(const SelfTest::CheckObserver& observer, bool passed, const char* expression, int line) {
    bool verdict = observer ? observer(line, passed) : passed;
    if (!verdict) SelfTest::ReportFailure(expression, line);
}

}  // namespace

// The expression's own source text goes into the failure message.
#define CHECK_AT(line, expression) Check(observer, static_cast<bool>(expression), #expression, line)

void SelfTest::ReportFailure(const char* expression, int line) {
    std::string message = "Test failure: ";
    message += expression ? expression : "";
    message += " (line " + std::to_string(line) + ")";
    throw std::runtime_error(message);
}

void SelfTest::RunUtilityTests() {
    // An empty observer tests as false in Check, so the results count as they are.
    RunUtilityTests(CheckObserver());
}

void SelfTest::RunUtilityTests(const CheckObserver& observer) {
    // Folder search: the root always lists something.
    {
        XFindFile find(L"*.*", L"/");
        bool bFound = find.FindNext();
        CHECK_AT(33, bFound);
    }

    // Wide string.
    {
        XStr s(L"foo");
        s += L"bar";
        CHECK_AT(42, s == L"foobar");
        // The same pair of texts is equal when case is ignored and different when it counts.
        CHECK_AT(44, s.Comparei(L"FooBar") == 0);
        CHECK_AT(45, s.Compare(L"FooBar") != 0);

        // Starts from a default-constructed text, so appending must also work when there is
        // nothing to append to.
        XStr appended;
        appended.Append(L"foo");
        appended.Append(L"bar");
        CHECK_AT(49, appended == L"foobar");

        XStr left(L"foo");
        XStr right(L"bar");
        CHECK_AT(54, left + right == L"foobar");

        // Goes from "f00b4r" over "foob4r" to "foobar", so the second call works on the result of
        // the first.
        XStr replaced(L"f00b4r");
        replaced.Replace(L"f00", L"foo");
        replaced.Replace(L"b4r", L"bar");
        CHECK_AT(62, replaced == L"foobar");
    }

    // Formatting.
    CHECK_AT(65, XStr::PrintFStatic(L"int: %i", 234) == L"int: 234");
    CHECK_AT(66, XStr::PrintFStatic(L"int: %i", -234) == L"int: -234");
    CHECK_AT(67, XStr::PrintFStatic(L"int: %i", 0) == L"int: 0");
    // 2147483648 is 2 to the power 31, one more than a signed 32-bit integer holds; treated as
    // signed it would print with a minus.
    CHECK_AT(68, XStr::PrintFStatic(L"uint: %u", 2147483648u) == L"uint: 2147483648");
    CHECK_AT(69, XStr::PrintFStatic(L"uint: %u", 234u) == L"uint: 234");
    CHECK_AT(70, XStr::PrintFStatic(L"uint: %u", 0u) == L"uint: 0");
    // The width of 5 with a leading zero pads 234 to 00234.
    CHECK_AT(71, XStr::PrintFStatic(L"uint: %05u", 234u) == L"uint: 00234");
    // Here %s takes wide text, whereas the standard wide printf functions expect narrow text for
    // it.
    CHECK_AT(72, XStr::PrintFStatic(L"string: %s", L"asdf") == L"string: asdf");
    CHECK_AT(73, XStr::PrintFStatic(L"hex: %x", 0u) == L"hex: 0");
    CHECK_AT(74, XStr::PrintFStatic(L"hex: %x", 0xF00u) == L"hex: f00");
    // Exactly eight digits must come out; a value widened with its sign would show more. The next
    // three checks cover both sides of the sign bit.
    CHECK_AT(75, XStr::PrintFStatic(L"hex: %x", 0xFFFFFFFFu) == L"hex: ffffffff");
    CHECK_AT(76, XStr::PrintFStatic(L"hex: %x", 0x7FFFFFFFu) == L"hex: 7fffffff");
    CHECK_AT(77, XStr::PrintFStatic(L"hex: %x", 0x80000000u) == L"hex: 80000000");
    CHECK_AT(78, XStr::PrintFStatic(L"hex: %x", 0x80000001u) == L"hex: 80000001");
    // The case of the format letter sets the case of the digits: f00 before, F00 here.
    CHECK_AT(79, XStr::PrintFStatic(L"hex: %X", 0xF00u) == L"hex: F00");
    CHECK_AT(80, XStr::PrintFStatic(L"hex: %08x", 0xF00u) == L"hex: 00000f00");

    // Numbers from text; the values are exact in binary, so equality is exact.
    CHECK_AT(84, XStr2Number::Str_Double(L"1") == 1.0);
    CHECK_AT(85, XStr2Number::Str_Double(L"1.5") == 1.5);
    CHECK_AT(86, XStr2Number::Str_Double(L"0") == 0.0);
    CHECK_AT(87, XStr2Number::Str_Double(L"-1") == -1.0);
    CHECK_AT(88, XStr2Number::Str_Double(L"-1000") == -1000.0);
    CHECK_AT(89, XStr2Number::Str_Double(L"1000") == 1000.0);
    CHECK_AT(90, XStr2Number::Str_Double(L"1000.5") == 1000.5);
    // The exponent parser must also accept plain numbers that have no exponent.
    CHECK_AT(91, XStr2Number::Str_Double_Exp(L"1000.5") == 1000.5);
    CHECK_AT(92, XStr2Number::Str_Double_Exp(L"-1000.5") == -1000.5);
    // A double holds 1e66 only rounded, so the parser has to arrive at the same rounded value as
    // the compiler does for the literal.
    CHECK_AT(93, XStr2Number::Str_Double_Exp(L"1.0E+66") == 1e66);
    // A small e must work like the capital one.
    CHECK_AT(94, XStr2Number::Str_Double_Exp(L"1.0e+66") == 1e66);
    CHECK_AT(95, XStr2Number::Str_Double_Exp(L"1.0E-66") == 1e-66);
    CHECK_AT(96, XStr2Number::Str_Double_Exp(L"-1.0E+66") == -1e66);
    CHECK_AT(97, XStr2Number::Str_Double_Exp(L"-1.0E-66") == -1e-66);
    // The mantissa may be a whole number without a point: 1337 times 10 to the power 10 is
    // 13370000000000.
    CHECK_AT(98, XStr2Number::Str_Double_Exp(L"1337E+10") == 1.337e13);

    // Numbers to text.
    CHECK_AT(99, XStr2Number::Int_Str(0) == L"0");
    CHECK_AT(100, XStr2Number::Int_Str(1) == L"1");
    CHECK_AT(101, XStr2Number::Int_Str(-1) == L"-1");
    CHECK_AT(102, XStr2Number::Int_Str(1000) == L"1000");
    CHECK_AT(103, XStr2Number::Int_Str(-1000) == L"-1000");
    CHECK_AT(104, XStr2Number::Int64_Str(0) == L"0");
    CHECK_AT(105, XStr2Number::Int64_Str(1) == L"1");
    CHECK_AT(106, XStr2Number::Int64_Str(-1) == L"-1");
    CHECK_AT(107, XStr2Number::Int64_Str(1000) == L"1000");
    CHECK_AT(108, XStr2Number::Int64_Str(-1000) == L"-1000");
    // Ten billion does not fit in 32 bits; cut down to them it would come out as 1410065408.
    CHECK_AT(110, XStr2Number::Int64_Str(10000000000LL) == L"10000000000");
    CHECK_AT(111, XStr2Number::Int64_Str(-10000000000LL) == L"-10000000000");
    CHECK_AT(113, XStr2Number::UInt64_Str(10000000000ULL) == L"10000000000");

    // Nine hex digits need 36 bits, so this fails if the value passes through a 32-bit type.
    CHECK_AT(115, XStr2Number::HexStr_UInt64(L"AFAFAFAFA") == 0xAFAFAFAFAULL);
    // Eight digits with the top bit set fill the whole 32-bit range.
    CHECK_AT(116, XStr2Number::HexStr_DWORD(L"FAFAFAFA") == 0xFAFAFAFAu);

    // The second argument is the number of decimals, the third keeps trailing zeros. Two decimals
    // of -12.3046 are -12.30, which is shortened to -12.3 here and left whole in the next check.
    CHECK_AT(118, XStr2Number::Double_Str(-12.3046, 2, false) == L"-12.3");
    CHECK_AT(119, XStr2Number::Double_Str(-12.3046, 2, true) == L"-12.30");
    // When all decimals are zeros, the point goes as well.
    CHECK_AT(120, XStr2Number::Double_Str(12, 2, false) == L"12");
    CHECK_AT(121, XStr2Number::Double_Str(12, 2, true) == L"12.00");
    // The value rounds to zero at four decimals, and all four zeros stay.
    CHECK_AT(122, XStr2Number::Double_Str(0.000046, 4, true) == L"0.0000");
    // Only zeros at the end are dropped; those between the point and the last 1 must stay.
    CHECK_AT(123, XStr2Number::Double_Str(1001.000146, 4, false) == L"1001.0001");
    CHECK_AT(124, XStr2Number::Double_Str(0.3046, 2, false) == L"0.3");

    // The text has capital digits, no prefix and no padding.
    CHECK_AT(127, XStr2Number::NumToHexStr(0xAFAFAFAFAULL) == L"AFAFAFAFA");

    // Growable byte buffer.
    {
        XMemBuffer buffer;
        bool didAlloc = buffer.Alloc(10);
        CHECK_AT(132, didAlloc);
        // Alloc sets the capacity in size and leaves used, the count of filled bytes, at zero. The
        // caller may set used directly, as the next step does.
        CHECK_AT(133, buffer.size == 10);
        CHECK_AT(134, buffer.used == 0);
        buffer.used = 5;
        CHECK_AT(135, buffer.used == 5);

        const char pattern[10] = {'a', 's', 'd', 'f', 'w', 'q', '3', 'e', 'r', 0};
        // Set replaces the contents instead of adding to them: used was 5, and the copy below must
        // show 10, not 15.
        buffer.Set(pattern, sizeof pattern);
        XMemBuffer copy;
        copy.Copy(buffer);
        CHECK_AT(141, copy.size == 10);
        CHECK_AT(142, copy.used == 10);
        // The null test comes first because memcmp must not be given a null pointer, even when an
        // observer let an earlier check pass.
        CHECK_AT(144, copy.data != nullptr && std::memcmp(copy.data, pattern, sizeof pattern) == 0);
    }

    // JSON.
    {
        // The unique_ptr owns the parsed tree; the array pointer taken from it below is valid only
        // as long as json lives.
        std::unique_ptr<XJSON::AnyType> json(XJSON::Parse(L"[1337, \"foobar\", null, -1E+20]"));
        // The order matters: the type is asked only of a non-null result, and the count only of an
        // array.
        CHECK_AT(151, json != nullptr && json->TypeOf() == XJSON::typeArray && json->AsArray()->Count() == 4);
        // An observer may let a failed check pass; the array then stays empty.
        XJSON::Array none;
        const XJSON::Array* array = json ? json->AsArray() : &none;
        CHECK_AT(152, array->ItemAt(0)->TypeOf() == XJSON::typeNumber && array->ItemAt(0)->AsNumber()->Value == 1337);
        // The value is the text between the quotes, without the quotes themselves.
        CHECK_AT(153, array->ItemAt(1)->TypeOf() == XJSON::typeString && array->ItemAt(1)->AsString()->Value == L"foobar");
        CHECK_AT(154, array->ItemAt(2)->TypeOf() == XJSON::typeNull);
        CHECK_AT(155, array->ItemAt(3)->TypeOf() == XJSON::typeNumber && array->ItemAt(3)->AsNumber()->Value == -1e20);
    }

    // String lists.
    {
        XStrList list;
        for (unsigned i = 0; i < 10; ++i) list.Add(XStr::PrintFStatic(L"val-%u", i));
        CHECK_AT(173, list.Count() == 10);
        // Wrapping the item in XStr makes the comparison one of characters.
        for (unsigned i = 0; i < 10; ++i) CHECK_AT(174, XStr(list.GetText(i)) == XStr::PrintFStatic(L"val-%u", i));
        // Deletes by text, not by position: of val-0 to val-9 only val-5 matches, so nine stay,
        // and IndexOf gives -1 for the missing one.
        list.DeleteAll(XStr::PrintFStatic(L"val-%u", 5u).p);
        CHECK_AT(175, list.Count() == 9 && list.IndexOf(L"val-5") == -1);
    }
    {
        XStrList list{L"foo bar 2000", L"foo bar 200", L"foo bar 20", L"foo bar 2", L"foo bar 1",
                      L"asdf",         L"ASDF",        L"asDF",       L"qwerty"};
        // The expected order is that of the character codes: A (65) comes before a (97), and D
        // (68) before d (100), which gives ASDF, asDF, asdf. A text that is the beginning of
        // another comes first, so "foo bar 2" precedes "foo bar 20", the reverse of the input.
        list.Sort();
        CHECK_AT(195, XStr(list.GetText(0)) == L"ASDF");
        CHECK_AT(196, XStr(list.GetText(1)) == L"asDF");
        CHECK_AT(197, XStr(list.GetText(2)) == L"asdf");
        CHECK_AT(198, XStr(list.GetText(3)) == L"foo bar 1");
        CHECK_AT(199, XStr(list.GetText(4)) == L"foo bar 2");
        CHECK_AT(200, XStr(list.GetText(5)) == L"foo bar 20");
        CHECK_AT(201, XStr(list.GetText(6)) == L"foo bar 200");
        CHECK_AT(202, XStr(list.GetText(7)) == L"foo bar 2000");
        CHECK_AT(203, XStr(list.GetText(8)) == L"qwerty");
    }
    {
        XStrList source{L"1", L"2", L"3"};
        XStrList copy;
        for (int64_t i = 0; i < source.Count(); ++i) copy.Add(source.GetText(i));
        CHECK_AT(215, copy.Count() == 3);
        CHECK_AT(216, XStr(copy.GetText(0)) == L"1");
        CHECK_AT(217, XStr(copy.GetText(1)) == L"2");
        CHECK_AT(218, XStr(copy.GetText(2)) == L"3");
        // An emptied list must be usable again: it is refilled from source, and the same three
        // items are expected once more.
        copy.RemoveAll();
        CHECK_AT(220, copy.Count() == 0);
        for (int64_t i = 0; i < source.Count(); ++i) copy.Add(source.GetText(i));
        CHECK_AT(224, copy.Count() == 3);
        CHECK_AT(226, XStr(copy.GetText(0)) == L"1");
        CHECK_AT(227, XStr(copy.GetText(1)) == L"2");
        CHECK_AT(228, XStr(copy.GetText(2)) == L"3");
    }

    // Object lists.
    {
        XObj<int> objects;
        // AddNew returns a pointer to the new element, and the value is stored through it.
        for (int value = 1; value <= 3; ++value) *objects.AddNew() = value;
        XObj<int> copy;
        // Copies the values, not the pointers, so the two lists share no elements.
        for (int64_t i = 0; i < objects.Count(); ++i) *copy.AddNew() = *objects.GetAt(i);
        CHECK_AT(241, copy.Count() == 3);
        CHECK_AT(242, *copy.GetAt(0) == 1);
        CHECK_AT(243, *copy.GetAt(1) == 2);
        CHECK_AT(244, *copy.GetAt(2) == 3);
    }
    {
        XObjNoName<int> objects;
        // This list takes ready-made objects through lstObjs; inserting at index Count() adds at
        // the end and so keeps the order 1, 2, 3.
        for (int value = 1; value <= 3; ++value) objects.lstObjs.InsertAt(objects.Count(), new int(value));
        XObjNoName<int> copy;
        for (int64_t i = 0; i < objects.Count(); ++i)
            copy.lstObjs.InsertAt(copy.Count(), new int(*objects.GetAt(i)));
        CHECK_AT(257, copy.Count() == 3);
        CHECK_AT(258, *copy.GetAt(0) == 1);
        CHECK_AT(259, *copy.GetAt(1) == 2);
        CHECK_AT(260, *copy.GetAt(2) == 3);
    }
    {
        XObjSimpleArray<int> records;
        for (int value = 1; value <= 3; ++value) *records.AddNew() = value;
        XObjSimpleArray<int> copy;
        for (int64_t i = 0; i < records.Count(); ++i) *copy.AddNew() = *records.GetAt(i);
        // Buffer.used counts bytes, so it is divided by the element size: three ints of 4 bytes
        // are 12 bytes, which gives 3.
        CHECK_AT(271, copy.Buffer.used / sizeof(int) == 3);
        CHECK_AT(272, *copy.GetAt(0) == 1);
        CHECK_AT(273, *copy.GetAt(1) == 2);
        CHECK_AT(274, *copy.GetAt(2) == 3);
    }

    // Path joining.
    {
        XStr path(L"foo");
        // Append changes its first argument and adds the missing slash between the parts; Join,
        // checked last, returns the joined path as its result.
        XPath::Append(path, L"bar");
        CHECK_AT(288, path == L"foo/bar");
        XStr again(L"foo");
        XPath::Append(again, L"bar");
        CHECK_AT(290, again == L"foo/bar");
        CHECK_AT(294, XPath::Join(XStr(L"foo"), L"bar") == L"foo/bar");
    }

    // Dates: nothing to compare against, only that the conversions run.
    {
        XStr now = XDateTime::ToText(XDateTime::NowLocal());
        // Takes the other route to a text, from the current file time through FromFileTime.
        XStr fromFileTime = XDateTime::ToText(XDateTime::FromFileTime(XDateTime::NowFileTime()));
        (void)now;
        (void)fromFileTime;
    }
}
