/*
 * Interprets the line-based definitions of command-line encoders. ReadLines splits a file and
 * LoadLines sorts its lines into extension, program and option lines; other methods then walk such
 * lines for flag words, a rate estimate or the default command line. A word must fill its whole
 * line, and its position decides how the lines after it are read, so each walk has to step over
 * exactly the lines a word owns.
 */
#include "encoders/clEncoderDefinitions.h"

#include "engine/ModuleRegistry.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"

namespace {

const wchar_t* const kFileName = L"encoder.txt";

bool Is(const XStr& line, const wchar_t* word) {
  return XStr::CompareStatic(line.p, word, 0, true) == 0;
}

// An index outside the list reads as an empty line, so looking ahead needs no bounds check of its
// own. The reference is into the list and lasts only as long as the list is unchanged.
const XStr& LineAt(const XStrList& lines, int64_t index) {
  static const XStr kEmpty;
  return index >= 0 && index < lines.Count() ? *lines.GetAt(index) : kEmpty;
}

int64_t NumberAt(const XStrList& lines, int64_t index) {
  return XStr2Number::Str_Int64(LineAt(lines, index));
}

// Empty texts add nothing, not even a blank, so controls without text leave no double blanks.
void AppendWord(XStr& commandLine, const XStr& text) {
  if (text.IsEmpty())
    return;
  if (!commandLine.IsEmpty())
    commandLine += L" ";
  commandLine += text;
}

// The flag words that take a number on the following line, and what they do with it.
enum class Limit { Max, Min, Force };

struct STNumberWord {
  const wchar_t* Word;
  Limit Kind;
  int Field;  // 0 channels, 1 bits per sample, 2 sample rate
};

const STNumberWord kNumberWords[] = {
    {L"[maxchannels]", Limit::Max, 0},   {L"[maxbits]", Limit::Max, 1},   {L"[maxfreq]", Limit::Max, 2},
    {L"[minchannels]", Limit::Min, 0},   {L"[minbits]", Limit::Min, 1},   {L"[minfreq]", Limit::Min, 2},
    {L"[forcechannels]", Limit::Force, 0}, {L"[forcebits]", Limit::Force, 1}, {L"[forcefreq]", Limit::Force, 2},
};

int64_t FieldOf(const clWaveFormat& format, int field) {
  switch (field) {
    case 0:
      return format.GetChannels();
    case 1:
      return format.GetBitsPerSample();
    default:
      return format.GetSampleRate();
  }
}

void SetField(clWaveFormat& format, int field, int64_t value) {
  // Numbers outside a field's range cannot describe any audio: they are left alone
  // rather than wrapped into some other value.
  if (value <= 0)
    return;
  switch (field) {
    case 0:
      if (value <= 0xFFFF)
        format.SetChannels(static_cast<uint16_t>(value));
      break;
    case 1:
      if (value <= 0xFFFF)
        format.SetBitsPerSample(static_cast<uint16_t>(value));
      break;
    default:
      if (value <= 0xFFFFFFFFll)
        format.SetSampleRate(static_cast<uint32_t>(value));
      break;
  }
}

}  // namespace

XStr clEncoderDefinitions::ModuleFolderFor(const XStr& executableFolder, const wchar_t* moduleName) {
  XStr folder = executableFolder;
  XPath::RemoveTrailingSlashes(folder);
  XStr parent = folder;
  // The call cuts parent down to the folder above and returns the name it removed. For
  // "X.app/Contents/MacOS" the result becomes "X.app/Contents/Resources/<module>", without a look
  // for the definitions file.
  const XStr last = XPath::GetParentFolder(parent, true);
  if (last == XStr(L"MacOS")) {
    folder = parent;
    XPath::Append(folder, L"Resources");
    XPath::Append(folder, moduleName);
    return folder;
  }
  XStr beside = folder;
  XPath::Append(beside, moduleName);
  if (XPath::Exists(XPath::Join(beside, kFileName))) return beside;
  // An installed program lies in <prefix>/bin, where data folders do not belong: its
  // module folders are installed beside its other parts in <prefix>/lib/orbisync.
  XStr installed = parent;
  XPath::Append(installed, L"lib/orbisync");
  XPath::Append(installed, moduleName);
  if (XPath::Exists(XPath::Join(installed, kFileName))) return installed;
  // Neither has one: the folder beside the program is named when the file is missing.
  return beside;
}

XStr clEncoderDefinitions::ModuleFolderFor(const wchar_t* moduleName) {
  return ModuleFolderFor(ModuleRegistry::ProgramFolder(), moduleName);
}

bool clEncoderDefinitions::ReadLines(const XStr& path, XStrList& lines) {
  // Cleared before the open, so a failed open leaves an empty list and not the lines of an earlier
  // file.
  lines.RemoveAll();
  XFile file;
  if (!file.Open(path.p, XFile::kRead, XFile::kOpenExisting))
    return false;
  XStr line;
  while (file.ReadLine(line, false, false))
    lines.Add(line);
  return true;
}

bool clEncoderDefinitions::Load(const XStr& moduleFolder) {
  ModuleFolder = moduleFolder;
  XStrList lines;
  const bool opened = ReadLines(XPath::Join(moduleFolder, kFileName), lines);
  // Runs even after a failed open: the empty list clears definitions left from an earlier load.
  LoadLines(lines);
  return opened;
}

void clEncoderDefinitions::LoadLines(const XStrList& lines) {
  Extension = L"";
  Program = L"";
  OptionLines.RemoveAll();
  if (lines.Count() == 0)
    return;
  if (!Is(LineAt(lines, 0), L"[codec]")) {
    Extension = LineAt(lines, 0);
    return;
  }
  Extension = LineAt(lines, 1);
  Program = LineAt(lines, 2);
  for (int64_t i = 3; i < lines.Count(); ++i)
    OptionLines.Add(LineAt(lines, i));
}

bool clEncoderDefinitions::FileAsksNoMultiCPU(const XStr& moduleFolder) {
  XStrList lines;
  ReadLines(XPath::Join(moduleFolder, kFileName), lines);
  for (int64_t i = 0; i < lines.Count(); ++i)
    if (Is(LineAt(lines, i), L"[nomulticpu]"))
      return true;
  return false;
}

bool clEncoderDefinitions::HasWord(const wchar_t* word) const {
  for (int64_t i = 0; i < OptionLines.Count(); ++i)
    if (Is(LineAt(OptionLines, i), word))
      return true;
  return false;
}

clEncoderDefinitions::STFlagEffects clEncoderDefinitions::ApplyFlagWords(clWaveFormat& target) const {
  STFlagEffects effects;
  const int64_t count = OptionLines.Count();
  // Each limit works on what earlier words left in target, so file order matters. At 96000 Hz,
  // "[maxfreq]" with 48000 lowers the rate to 48000, and a later "[minfreq]" with 44100 then
  // changes nothing.
  for (int64_t i = 0; i < count; ++i) {
    const XStr& line = LineAt(OptionLines, i);
    bool numberWord = false;
    for (const STNumberWord& word : kNumberWords) {
      if (!Is(line, word.Word))
        continue;
      numberWord = true;
      // A number word on the last line has nothing to read: ignored.
      if (i + 1 >= count)
        break;
      const int64_t n = NumberAt(OptionLines, i + 1);
      const int64_t current = FieldOf(target, word.Field);
      if (word.Kind == Limit::Force || (word.Kind == Limit::Max && n < current) ||
          (word.Kind == Limit::Min && n > current))
        SetField(target, word.Field, n);
      // Steps over the number line, which would otherwise be tested as a word itself.
      ++i;
      break;
    }
    if (numberWord)
      continue;
    if (Is(line, L"[noallowfloat]")) {
      if (target.GetFormatTag() == kWaveFormatIEEEFloat) {
        // An extensible record keeps its sample type in the sub-format and not in the plain tag,
        // so the two kinds need different setters.
        if (target.IsExtensible())
          target.SetFormat(kWaveFormatPCM);
        else
          target.SetFormatTag(kWaveFormatPCM);
      }
    } else if (Is(line, L"[allowextensible]")) {
      effects.AllowExtensible = true;
    } else if (Is(line, L"[nowavehdr]")) {
      effects.NoWaveHeader = true;
    } else if (Is(line, L"[kvnotag]")) {
      effects.NoEngineTags = true;
    } else if (Is(line, L"[forceextension]")) {
      effects.ForceExtension = true;
    } else if (Is(line, L"[afterencoderun]")) {
      // The word owns the next two lines, program and arguments. With fewer left it is ignored.
      if (i + 2 < count) {
        effects.AfterRunProgram = LineAt(OptionLines, i + 1);
        effects.AfterRunArguments = LineAt(OptionLines, i + 2);
        i += 2;
      }
    }
  }
  return effects;
}

uint32_t clEncoderDefinitions::EstimateBytesPerSecond(const XStr& commandLine) const {
  const int64_t count = OptionLines.Count();
  for (int64_t i = 0; i < count; ++i) {
    if (!Is(LineAt(OptionLines, i), L"[estimatesize]") || i + 2 >= count)
      continue;
    // Pairs of a text and a bit rate follow the word; the first text found in the command line
    // wins, so more specific texts must come earlier.
    for (int64_t pair = i + 1; pair + 1 < count; pair += 2) {
      const XStr& text = LineAt(OptionLines, pair);
      if (text.IsEmpty())
        return 0;
      if (commandLine.Find(text.p) > 0) {
        const int64_t bitRate = NumberAt(OptionLines, pair + 1);
        // Turns bits into bytes: 128000 gives 16000. A rate that is not positive or does not fit
        // 32 bits counts as unknown.
        return bitRate > 0 && bitRate / 8 <= 0xFFFFFFFFll ? static_cast<uint32_t>(bitRate / 8) : 0;
      }
    }
    // Only the first complete list is searched; a later "[estimatesize]" is not consulted.
    return 0;
  }
  return 0;
}

XStr clEncoderDefinitions::DefaultCLICommandLine(const XStrList& lines) {
  XStr result;
  const int64_t count = lines.Count();
  bool disabled = false;
  // The minimum counts the word's own line. A control with too few lines left matches no branch
  // and is passed over line by line.
  auto fits = [&](int64_t i, int64_t minimum) { return i + minimum <= count; };
  auto append = [&](const XStr& text) {
    if (!disabled)
      AppendWord(result, text);
  };
  // A list of (caption, command-line text) pairs from first on, ended by an empty
  // caption or the end of the lines: the text of the 1-based choice, and the line after
  // the list.
  auto pairList = [&](int64_t first, int64_t choice, XStr& chosen) {
    // With first = 10 and choice 2, the captions lie at 10 and 12 and the chosen text at 13. The
    // walk goes on after a match because the caller needs the end of the list. A choice outside
    // the list leaves chosen as it was.
    int64_t at = first;
    for (int64_t n = 1; at + 1 < count && !LineAt(lines, at).IsEmpty(); ++n, at += 2)
      if (n == choice)
        chosen = LineAt(lines, at + 1);
    return at;
  };

  for (int64_t i = 0; i < count;) {
    const XStr& word = LineAt(lines, i);
    if ((Is(word, L"[image]") || Is(word, L"[label]")) && fits(i, 5)) {
      i += 5;
    } else if (Is(word, L"[helpbutton]") && fits(i, 4)) {
      i += 4;
    } else if (Is(word, L"[msgifnoencoder]") && fits(i, 2)) {
      i += 2;
    } else if (Is(word, L"[clistring]") && fits(i, 2)) {
      append(LineAt(lines, i + 1));
      i += 2;
    } else if ((Is(word, L"[checkbox]") || Is(word, L"[disablecheckbox]")) && fits(i, 7)) {
      const bool on = NumberAt(lines, i + 3) != 0;
      // The fourth line holds the initial state, the sixth the text for on and the seventh the
      // text for off.
      append(LineAt(lines, i + (on ? 5 : 6)));
      // Set after the append, so the box's own text still counts while texts of the controls after
      // it are dropped until the closing word.
      if (on && Is(word, L"[disablecheckbox]"))
        disabled = true;
      i += 7;
    } else if (Is(word, L"[/disablecheckbox]") && fits(i, 7)) {
      disabled = false;
      i += 1;
    } else if ((Is(word, L"[combo]") || Is(word, L"[slider]")) && fits(i, 7)) {
      XStr chosen;
      i = pairList(i + 5, NumberAt(lines, i + 4), chosen);
      append(chosen);
    } else if (Is(word, L"[radio]") && fits(i, 10)) {
      const int64_t choice = NumberAt(lines, i + 1);
      int64_t at = i + 2;
      // Each choice takes four lines, the caption first and the command-line text last.
      for (int64_t n = 1; at + 3 < count && !LineAt(lines, at).IsEmpty(); ++n, at += 4)
        if (n == choice)
          append(LineAt(lines, at + 3));
      i = at;
    } else if (Is(word, L"[radio&slider]") && fits(i, 12)) {
      const int64_t choice = NumberAt(lines, i + 4);
      int64_t at = i + 5;
      for (int64_t n = 1; at + 4 < count && !LineAt(lines, at).IsEmpty(); ++n) {
        const XStr& choiceText = LineAt(lines, at + 3);
        const int64_t step = NumberAt(lines, at + 4);
        XStr stepText;
        int64_t s = at + 5;
        // The slider is walked for choices not taken too, since only its end word tells where the
        // next choice starts. That word is looked for only where a pair would begin.
        for (int64_t k = 1; s < count && !Is(LineAt(lines, s), L"[/sliderend]"); ++k, s += 2)
          if (k == step)
            stepText = LineAt(lines, s + 1);
        if (n == choice) {
          append(choiceText);
          append(stepText);
        }
        at = s + 1;
      }
      i = at;
    } else {
      // Also passes the empty caption on which the list walks stop.
      ++i;
    }
  }
  return result;
}
