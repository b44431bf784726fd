#pragma once
// clDSPStreamFormat: how an effect that changes the audio format tells the rest of the
// chain. At BeginConversion it copies the stream description the begin record points
// at, puts its target format into the copy and points the record at the copy, which
// lives as long as the effect; every block it returns carries the target format too.

#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"

class clDSPStreamFormat {
public:
  // The format part of a stream description as a format object.
  static clWaveFormat FormatOf(const STkVAudioInfo& info);
  // Copies the begin record's description, writes the target format into the copy and
  // points the record at it. False when the record has no description.
  bool Announce(STEncoderBegin* begin, const clWaveFormat& target);
  // The block now holds length bytes at data in the target format.
  static void SetBlock(STAudioBlock* block, void* data, uint32_t length, const clWaveFormat& target);
  // Writes a format object into the 40-byte format part of a description.
  static void PutFormat(tWAVEFORMATEXTENSIBLE& out, const clWaveFormat& format);

  const STkVAudioInfo& Info() const { return copy; }

private:
  STkVAudioInfo copy{};
};
