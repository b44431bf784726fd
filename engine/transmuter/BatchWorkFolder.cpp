/*
 * Gives a batch of conversions a numbered scratch folder and passes that number to the effects
 * that finish the batch. BuildDSPEffectArgs opens the batch before its conversions and
 * SendBatchEndConversion closes it after them. The two share the batch's Number and the dspeffect
 * numbering, which counts from 1. When no folder could be made, Number stays 0 and the closing
 * call notifies no effect.
 */
#include "engine/transmuter/BatchWorkFolder.h"

#include <sys/stat.h>

#include "engine/ModuleRegistry.h"
#include "engine/clkVDSP.h"
#include "engine/clkVEncoder.h"
#include "foundation/os/TransmuterChild.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/os/XSys.h"
#include "foundation/files/XTempFile.h"
#include "tags/NTag.h"

namespace {

XStr DSPOptionName(int number) {
  return XStr::PrintFStatic(L"dspeffect%u", static_cast<uint32_t>(number));
}

// mkdir fails when the name already exists, so true means this very call made the folder; that
// keeps two batches from claiming the same number.
bool MakePrivateFolder(const XStr& path) {
  return !path.IsEmpty() && mkdir(XNativePath::Encode(path.p).c_str(), 0700) == 0;
}

}  // namespace

BatchWorkFolder::~BatchWorkFolder() {
  Delete();
}

XStr BatchWorkFolder::MakePath(int32_t number) {
  const XStr folder = XTempFile::GetFolder();
  // Without this check the name would be relative to the current directory.
  if (folder.IsEmpty())
    return XStr();
  return folder + L"kV" + XStr2Number::Int_Str(number);
}

bool BatchWorkFolder::CreateUnique() {
  Delete();
  // Numbers come from the clock, so concurrent batches rarely meet; a taken number
  // moves on to the next. A temporary folder that takes no folder at all would
  // otherwise keep this loop going for ever.
  constexpr uint32_t kMaxAttempts = 10000;
  const uint32_t start = XSys::TickCountMs();
  for (uint32_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // The mask keeps the number from turning negative: after 2147483647 comes 0, which is skipped
    // because it stands for no batch, and then 1.
    const int32_t number = static_cast<int32_t>((attempt + start) & 0x7FFFFFFFu);
    if (number == 0)
      continue;
    const XStr path = MakePath(number);
    if (path.IsEmpty())
      return false;
    if (MakePrivateFolder(path)) {
      Number = number;
      Path = path;
      return true;
    }
  }
  return false;
}

bool BatchWorkFolder::Create(int32_t number) {
  Delete();
  Number = number;
  Path = MakePath(number);
  return MakePrivateFolder(Path);
}

void BatchWorkFolder::Delete() {
  // Path is empty before the first folder and after an earlier Delete, so the recursive delete is
  // not called then.
  if (!Path.IsEmpty())
    XPath::DeleteFiles(Path, true, nullptr, true);
  Path = XStr();
  Number = 0;
}

void BuildDSPEffectArgs(BatchWorkFolder& batch, XStr& dspOptions, const wchar_t* encoderName) {
  batch.CreateUnique();
  clkVEncoder encoder;
  if (!ModuleRegistry::LoadEncoder(encoderName, encoder, STNStdReport::Silent()))
    return;
  STModuleValue value{};
  if (encoder.Get(L"RequiresDSP", &value) == 0 || value.Text2 == nullptr)
    return;
  const XStr required(value.Text2);
  const XListElementValue options(dspOptions.p, 1);
  int number = 1;
  // Takes the first free number: with dspeffect1 and dspeffect2 present, the new option becomes
  // dspeffect3.
  while (options.Exists(DSPOptionName(number).p, true))
    ++number;
  XStr option;
  TransmuterChild::AppendOption(option, DSPOptionName(number).p, required.p);
  // AppendOption leads with a blank, which only separates from options before it.
  if (dspOptions.IsEmpty())
    option.DeleteLeft(1);
  dspOptions += option;
}

void SendBatchEndConversion(BatchWorkFolder& batch, const wchar_t* dspOptions, const std::vector<STBatchFile>& files) {
  if (batch.Number != 0) {
    NTag items;
    for (size_t i = 0; i < files.size(); ++i) {
      const XStr prefix = XStr(L"file") + XStr2Number::UInt64_Str(i + 1) + L"_";
      const STBatchFile& file = files[i];
      items.AddTag((prefix + L"in").p, file.In.p);
      items.AddTag((prefix + L"out").p, file.Out.p);
      if (!file.OutTmp.IsEmpty())
        items.AddTag((prefix + L"outtmp").p, file.OutTmp.p);
      if (file.Failed)
        items.AddTag((prefix + L"conversionhaderrors").p, L"");
    }
    XMemBuffer blob;
    // Without a blob the loop below does not run, but the folder is still removed.
    const bool haveBlob = items.ToRawData(blob) && blob.size > 0;
    const XListElementValue options(dspOptions ? dspOptions : L"", 1);
    XStr value;
    for (int number = 1; haveBlob && options.GetValue(DSPOptionName(number).p, value, true); ++number) {
      value.Replace(L"{qt}", L"\"");
      // Positions count from 1 and 0 means not found: in "Gain=3" the sign is at 5, so Left(4)
      // gives "Gain" and Mid(6) gives "3".
      const int equals = value.FindChar(L'=');
      if (equals == 0)
        continue;
      const XStr name = value.Left(equals - 1);
      const XStr settings = value.Mid(equals + 1);
      clkVDSP effect;
      if (!ModuleRegistry::LoadDSP(name.p, effect, STNStdReport::Silent()))
        continue;
      STModuleValue end{};
      end.InValue = batch.Number;
      end.Choice = static_cast<int32_t>(blob.size);
      end.Data = blob.data;
      end.Text1 = settings.p;
      end.Text2 = L"";
      end.Text3 = L"";
      effect.Set(L"BatchEndConversion", &end);
    }
  }
  // Must come last, because the effects called above may still need their notes in the folder.
  batch.Delete();
}
