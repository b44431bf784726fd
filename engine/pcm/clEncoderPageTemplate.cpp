#include "engine/pcm/clEncoderPageTemplate.h"

#include <cstdint>

#include "foundation/text/XStr2Number.h"
#include "foundation/containers/XStrList.h"

namespace {

enum class Control {
    None,
    Image,
    Label,
    Checkbox,
    DisableCheckbox,
    EndDisable,
    Combo,
    Slider,
    Radio,
    RadioSlider,
    HelpButton,
    MsgIfNoEncoder,
    CLIString,
};

struct Keyword {
    const wchar_t* text;
    Control control;
    // Items the control needs after its keyword; with fewer left the keyword is ordinary
    // text, so a truncated description file cannot make the walk read past its end.
    int64_t needs;
};

constexpr Keyword kKeywords[] = {
    {L"[image]", Control::Image, 4},
    {L"[label]", Control::Label, 4},
    {L"[checkbox]", Control::Checkbox, 6},
    {L"[disablecheckbox]", Control::DisableCheckbox, 6},
    {L"[/disablecheckbox]", Control::EndDisable, 6},
    {L"[combo]", Control::Combo, 6},
    {L"[slider]", Control::Slider, 6},
    {L"[radio]", Control::Radio, 9},
    {L"[radio&slider]", Control::RadioSlider, 11},
    {L"[helpbutton]", Control::HelpButton, 3},
    {L"[msgifnoencoder]", Control::MsgIfNoEncoder, 1},
    {L"[clistring]", Control::CLIString, 1},
};

constexpr const wchar_t* kSliderEnd = L"[/sliderend]";

bool IsKeyword(const wchar_t* item, const wchar_t* keyword) {
    return XStr::CompareStatic(item, keyword, 0, true) == 0;
}

Control Recognise(const XStrList& items, int64_t k) {
    const wchar_t* item = items.GetText(k);
    int64_t left = items.Count() - 1 - k;
    for (const Keyword& keyword : kKeywords) {
        if (IsKeyword(item, keyword.text)) return left >= keyword.needs ? keyword.control : Control::None;
    }
    return Control::None;
}

// Appends a piece of command line: one blank between pieces, empty pieces included.
void AddText(XStr& result, const wchar_t* text) {
    if (!result.IsEmpty()) result.AppendChar(L' ');
    result.Append(text);
}

// Reads a list of options from `first`, each `width` items long with its display text
// first and its command-line text at `cliOffset`; the list ends at an empty display text
// or at the end of the items. Answers the index behind the list (behind the empty item)
// and the command-line text of the option numbered `wanted` (1-based), if there is one.
int64_t ReadOptions(const XStrList& items, int64_t first, int64_t width, int64_t cliOffset,
                    int64_t wanted, const wchar_t** chosen) {
    int64_t count = items.Count();
    int64_t index = first;
    int64_t number = 0;
    *chosen = nullptr;
    while (index < count) {
        if (items.GetText(index)[0] == 0) return index + 1;
        if (index + width - 1 >= count) return count;
        ++number;
        if (number == wanted) *chosen = items.GetText(index + cliOffset);
        index += width;
    }
    return count;
}

// A "[radio&slider]" control from its first radio entry at `first`: each entry is a
// display text, two further items, the radio's command-line text, its slider's default
// option number and the slider's option pairs up to "[/sliderend]". An empty display
// text where an entry or a slider option is expected ends the whole control.
int64_t ReadRadioSlider(const XStrList& items, int64_t first, int64_t wantedRadio, bool disabled,
                        XStr& result) {
    int64_t count = items.Count();
    int64_t index = first;
    int64_t radio = 0;
    while (index < count) {
        if (items.GetText(index)[0] == 0) return index + 1;
        if (index + 4 >= count) return count;
        ++radio;
        bool chosen = radio == wantedRadio;
        if (chosen && !disabled) AddText(result, items.GetText(index + 3));
        int64_t wantedOption = XStr2Number::Str_Int64(items.GetText(index + 4));
        index += 5;
        int64_t option = 0;
        bool controlEnded = false;
        while (index < count) {
            const wchar_t* display = items.GetText(index);
            if (IsKeyword(display, kSliderEnd)) {
                ++index;
                break;
            }
            if (display[0] == 0) {
                ++index;
                controlEnded = true;
                break;
            }
            if (index + 1 >= count) {
                index = count;
                break;
            }
            ++option;
            if (chosen && option == wantedOption && !disabled) AddText(result, items.GetText(index + 1));
            index += 2;
        }
        if (controlEnded) return index;
    }
    return count;
}

}  // namespace

XStr clEncoderPageTemplate::BuildDefaultCommandLine(const XStrList& items) {
    XStr result;
    bool disabled = false;
    int64_t count = items.Count();
    int64_t k = 0;
    while (k < count) {
        const wchar_t* chosen = nullptr;
        switch (Recognise(items, k)) {
        case Control::None:
            ++k;
            break;
        case Control::Image:
        case Control::Label:
            k += 5;
            break;
        case Control::HelpButton:
            k += 4;
            break;
        case Control::MsgIfNoEncoder:
            k += 2;
            break;
        case Control::Checkbox:
        case Control::DisableCheckbox:
            if (!disabled) {
                bool checked = XStr2Number::Str_Int64(items.GetText(k + 3)) != 0;
                if (checked) {
                    if (Recognise(items, k) == Control::DisableCheckbox) disabled = true;
                    AddText(result, items.GetText(k + 5));
                } else {
                    AddText(result, items.GetText(k + 6));
                }
            }
            k += 7;
            break;
        case Control::EndDisable:
            disabled = false;
            ++k;
            break;
        case Control::Combo:
        case Control::Slider:
            k = ReadOptions(items, k + 5, 2, 1, XStr2Number::Str_Int64(items.GetText(k + 4)), &chosen);
            if (chosen && !disabled) AddText(result, chosen);
            break;
        case Control::Radio:
            k = ReadOptions(items, k + 2, 4, 3, XStr2Number::Str_Int64(items.GetText(k + 1)), &chosen);
            if (chosen && !disabled) AddText(result, chosen);
            break;
        case Control::RadioSlider:
            k = ReadRadioSlider(items, k + 5, XStr2Number::Str_Int64(items.GetText(k + 4)), disabled, result);
            break;
        case Control::CLIString:
            if (!disabled) result.Append(items.GetText(k + 1));
            k += 2;
            break;
        }
    }
    return result;
}
