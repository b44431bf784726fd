/*
 * Feeds audio to an outside encoder program as a WAV stream and reports how it ended.
 * BeginConversion fits the format, starts the program and sends the header; EncodeBlock converts
 * and writes the blocks; EndConversion checks the resulting file. The program is finished once per
 * conversion, either early in EncodeBlock or in EndConversion, and the flags Finished, Failed and
 * WriteFailed carry an early end across these calls.
 */
#include "encoders/clEncoderExternal.h"

#include <cstring>

#include "encoders/EncoderConventions.h"
#include "engine/ModuleRegistry.h"
#include "engine/NStdReport.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"

namespace {

// RIFF numbers are stored low byte first, so the bytes are shifted out one by one whatever the
// machine's order: 40 becomes 40, 0, 0, 0.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<uint8_t>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}

}  // namespace

clEncoderExternal::clEncoderExternal(const STNStdReport& report) : Report(report) {}

clEncoderExternal::~clEncoderExternal() = default;

XStr clEncoderExternal::ProgramPath(const wchar_t* name) const {
  const XStr folder = ProgramFolder.IsEmpty() ? ModuleRegistry::GetBinFolder(L"encoder") : ProgramFolder;
  return XPath::Join(folder, name);
}

std::vector<uint8_t> clEncoderExternal::MakeStreamHeader(const clWaveFormat& format) {
  const uint32_t cbSize = format.GetCbSize();
  // The record's length is capped at 40, the size of an extensible one: cbSize 0 gives 18, 22
  // gives 40, and larger values stay at 40.
  const uint32_t length = cbSize < 23 ? 18 + cbSize : 40;
  std::vector<uint8_t> header;
  PutTag(header, "RIFF");
  PutU32(header, 0);
  PutTag(header, "WAVE");
  PutTag(header, "fmt ");
  PutU32(header, length);
  const auto* record = reinterpret_cast<const uint8_t*>(format.Get());
  const uint32_t held = format.GetRecordSize();
  header.insert(header.end(), record, record + std::min(length, held));
  // Pads a shorter record with zeros, so that "data" starts where the length written above says.
  header.resize(header.size() + (length > held ? length - held : 0), 0);
  PutTag(header, "data");
  PutU32(header, 0);
  return header;
}

int clEncoderExternal::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  if (!begin || !begin->OutFile || !begin->AudioInfo) {
    NStdReport::Error(EncoderConventions::kUnableToEncode, Report, fn);
    return 0;
  }
  XStrList args;
  XStr program;
  BuildCommandLine(*begin, args, program);
  // Entry 0 must exist, because the program path takes its place.
  if (args.Count() == 0)
    args.Add(program);
  else
    *args.GetAt(0) = program;
  NStdReport::Debug((XStr(L"Encoder command line: ") + args.JoinQuoted()).p, Report, fn, true);
  MemoryOutput = EncoderConventions::IsMemoryOutput(begin->OutFile, true);
  OutputName = MemoryOutput ? XStr() : XStr(begin->OutFile);
  // State of an earlier conversion is cleared, or its failure would refuse the new blocks.
  Finished = false;
  Failed = false;
  WriteFailed = false;
  HandOut.clear();

  SourceFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof(begin->AudioInfo->WFXEx));
  TargetFormat = SourceFormat;
  FitFormat(TargetFormat);
  // The sizes are compared first, so memcmp runs only on records of equal length.
  Converting = TargetFormat.GetRecordSize() != SourceFormat.GetRecordSize() ||
               std::memcmp(TargetFormat.Get(), SourceFormat.Get(), SourceFormat.GetRecordSize()) != 0;
  // Done before the program starts, so a refused conversion leaves no process behind.
  if (Converting && !Converter.Begin(SourceFormat, TargetFormat, nullptr, true)) {
    NStdReport::Error(EncoderConventions::ConversionRefused(L"External encoder", SourceFormat, TargetFormat).p,
                      Report, fn);
    return 0;
  }

  if (!Program.Start(args, MemoryOutput)) {
    NStdReport::Error(L"Could not start encoder process", Report, fn);
    return 0;
  }
  const std::vector<uint8_t> header = MakeStreamHeader(TargetFormat);
  Program.Write(header.data(), header.size());
  return 1;
}

int clEncoderExternal::EncodeBlock(STAudioBlock* block) {
  const wchar_t* const fn = L"EncodeBlock";
  if (!block)
    return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(block->Data);
  uint32_t length = block->Data ? block->DataLen : 0;
  // An empty last block goes to the converter too, so that the end of the audio reaches it.
  if (Converting && (length > 0 || block->LastBlock)) {
    if (!EncoderConventions::ConvertBlock(Converter, SourceFormat, TargetFormat, *block, bytes, length)) {
      NStdReport::Error(L"Could not convert the audio for the encoder process", Report, fn);
      return 0;
    }
  }
  // A failed write means the program has gone or closed its input: finish it now and
  // say why in one line (its exit code, or the failed write), instead of a line per
  // block.
  if (length > 0 && !Finished && !Program.Write(bytes, length)) {
    WriteFailed = true;
    Finish(fn);
    Failed = true;
    return 0;
  }
  // Blocks after a failure are refused without another error line.
  if (Failed)
    return 0;
  if (!MemoryOutput)
    return 1;
  // The last block is the last chance to return output. Finishing here closes the wait for the
  // program and joins its reader, so the HandOut below collects the remaining bytes.
  if (block->LastBlock && !Finished) {
    if (!Finish(fn))
      Failed = true;
  }
  Program.HandOut(*block, HandOut);
  return Failed && block->LastBlock ? 0 : 1;
}

bool clEncoderExternal::Finish(const wchar_t* functionName) {
  static constexpr clEncoderProgram::FinishTexts kTexts = {
      L"Could not write to the encoder process", L"Decoder unresponsive, terminating."};
  // Keeps later calls from writing to the program or finishing it a second time.
  Finished = true;
  return Program.FinishReported(ExitWaitMs, WriteFailed, kTexts, Report, functionName, OutputName);
}

int clEncoderExternal::EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted) {
  const wchar_t* const fn = L"EndConversion";
  bool good = !Failed;
  if (!Finished) {
    // A write failure has its error line already; the exit is reported only when it
    // adds something.
    if (!Finish(fn))
      good = false;
  }
  // The file is examined only if nothing has failed yet and the caller has not marked the
  // conversion as failed, so an earlier error is not followed by one about a missing file.
  if (good && !MemoryOutput && !(begin && begin->Failed)) {
    bool missing = false;
    const int64_t size = XPath::GetFileSize(OutputName, &missing);
    if (missing || !XPath::Exists(OutputName)) {
      NStdReport::Error((XStr(L"Encoder did not create file '") + OutputName + L"'").p, Report, fn);
      good = false;
    } else if (size <= 0) {
      NStdReport::Error((XStr(L"Encoder created an empty file '") + OutputName + L"'").p, Report, fn);
      good = false;
    }
  }
  return EncoderConventions::EndWithOutput(good, OutputName, tagsWanted);
}
