#pragma once

#include <cstdint>
#include <vector>

#include "foundation/text/XStr.h"

// The work folder and number of a batch of conversions. The number reaches every
// converter child as its "batchid" option and every module as Set("BatchID"); effects
// that act once more after the last file of a batch (an album-wide ReplayGain pass)
// keep their notes in the folder.
class BatchWorkFolder {
public:
  // 0: no batch.
  int32_t Number = 0;
  // Empty: no folder.
  XStr Path;

  BatchWorkFolder() = default;
  BatchWorkFolder(const BatchWorkFolder&) = delete;
  BatchWorkFolder& operator=(const BatchWorkFolder&) = delete;
  // Delete.
  ~BatchWorkFolder();

  // Deletes the current folder, then makes a new private folder "kV<number>" in the
  // temporary folder with a number no other batch holds right now. False when none
  // could be made.
  bool CreateUnique();
  // Deletes the current folder, then makes the folder of that number.
  bool Create(int32_t number);
  // Removes the folder with everything in it; number 0 afterwards.
  void Delete();

  // "kV<number>" in the temporary folder; empty when there is no temporary folder.
  static XStr MakePath(int32_t number);
};

// One converted file of a batch, as the end-of-batch call reports it.
struct STBatchFile {
  XStr In;
  XStr Out;
  // The temporary output the converter wrote first; empty when it had none.
  XStr OutTmp;
  bool Failed = false;
};

// Gives the batch its work folder, then appends the effect that the named encoder
// requires (its Get("RequiresDSP")) to the DSP options as the next free "dspeffect"
// number, so that it runs after the user's effects. An encoder that requires nothing
// leaves the options unchanged.
void BuildDSPEffectArgs(BatchWorkFolder& batch, XStr& dspOptions, const wchar_t* encoderName);

// After the last file of a batch: every effect of the DSP options gets
// Set("BatchEndConversion") with the list of converted files, then the work folder
// goes. Without a batch number only the folder is removed.
void SendBatchEndConversion(BatchWorkFolder& batch, const wchar_t* dspOptions, const std::vector<STBatchFile>& files);
