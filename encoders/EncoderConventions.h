#pragma once
// What every encoder body does the same way behind its module record: the property
// keys it answers, the "Converting to" trace line, the "[memory]" output name, the
// answer to the tag-write request and the PCM conversion of each block into the format
// the encoder wants. The entry and exit trace lines are written by the record's shims
// (engine/ModuleShims.h, or EncoderQuietRecord.h for the outside-process encoders).

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "foundation/text/XStr.h"

class XListElementValue;
class clPCMConverter;
class clWaveFormat;

namespace EncoderConventions {

// The output name that asks for the encoded bytes back instead of a file.
inline constexpr const wchar_t* kMemoryOutput = L"[memory]";

// Property keys of Get.
inline constexpr const wchar_t* kExtension = L"Extension";
inline constexpr const wchar_t* kEstimatedFileSize = L"GetEstimatedFileSize";
inline constexpr const wchar_t* kNeedHQAudio = L"NeedHQAudio";
inline constexpr const wchar_t* kNoMultiCPU = L"NoMultiCPU";
inline constexpr const wchar_t* kOptions = L"Options";
// The names of the settings an encoder reads, blank-separated; the converter warns of any
// other option it was given. An encoder that hands every option on (to a program that
// checks them itself) does not answer.
inline constexpr const wchar_t* kSettingNames = L"SettingNames";

// The message of an encoder that cannot take the request at all (among them "[memory]"
// given to an encoder that only writes files).
inline constexpr const wchar_t* kUnableToEncode = L"Error unable to encode.";

// Property keys compare exactly, letter case included; a null key matches nothing.
bool KeyIs(const wchar_t* key, const wchar_t* name);

// The settings text a Get carries in Text1; the empty text when there is none.
const wchar_t* SettingsText(const STModuleValue* value);

// One element of a settings text, its name compared without regard to ASCII case; the
// empty text when it is absent or stands alone.
XStr Element(const XListElementValue& settings, const wchar_t* name);

// Get "Extension": Text1 points at the text (which must outlive the next call); 1.
int AnswerExtension(STModuleValue* value, const wchar_t* extension);

// Get "SettingNames": Text1 points at the names (a text that lives for good); 1.
int AnswerSettingNames(STModuleValue* value, const wchar_t* names);

// Get "GetEstimatedFileSize": the estimate into the result word; 1 when it is not 0.
int AnswerEstimate(STModuleValue* value, int64_t bytes);

// True when the output name asks for memory output: exactly "[memory]", or in any
// ASCII letter case when ignoreCase is set (the outside-process encoders accept both).
bool IsMemoryOutput(const wchar_t* outFile, bool ignoreCase);

// For the encoders that write files only: an error line and true when the output name
// is "[memory]" (or the record is unusable), so that BeginConversion fails before any
// file exists.
bool RejectMemoryOutput(const STNStdReport& report, const STEncoderBegin* begin);

// The debug line "Converting to '<output>' encoder settings '<settings>'", written once
// per conversion by BeginConversion.
void TraceConverting(const STNStdReport& report, const STEncoderBegin& begin);

// EndConversion's answer to the tag-write request: 1 asks the engine to write the tags
// into the finished file, 0 when the encoder (or its program) handled them or the
// output is not complete. A null request is left alone.
void SetTagWriteRequest(uint32_t* request, bool engineWrites);

// The error line of an encoder whose audio cannot be converted into the form it takes,
// both forms described in words ("44056 Hz, 2 channels, 16-bit whole numbers"), e.g.
// "Lame Encoder: the audio (…) cannot be converted into the form the encoder takes (…)."
XStr ConversionRefused(const wchar_t* encoder, const clWaveFormat& source, const clWaveFormat& target);

// The one warning of an encoder that takes fewer channels than its source has: the mix
// down is no choice of the user's, so it is said, once per conversion ("Warning: <encoder>
// takes at most 2 channels: the 6 channels of the source are mixed down to 2."). Nothing
// when target is not below source.
void WarnOfMixDown(const STNStdReport& report, const wchar_t* encoder, uint32_t sourceChannels,
                   uint32_t targetChannels, const wchar_t* functionName);

// Whether a format names a layout of `channels` channels in which each speaker of the
// WAVE mask `named` plays from its own place, the channels in the mask's order.
using LayoutNamer = bool (*)(uint32_t named, int channels);

// A source whose speakers the format cannot name in its own channel count (7.1 with the
// pair beside the centre, where Vorbis and Opus know only 7.1 with sides and AAC would
// describe that pair as a back one) would be heard from the wrong speakers. Such a
// target becomes the channel mixer's smallest layout that holds every source speaker on
// its side (the pair beside the centre joins the front pair: 7.1 wide becomes 5.1),
// labelled so, when the format names that layout and its count is another than the
// source's (the converter mixes only then); the converter then mixes the source into it,
// and the warning "Warning: <encoder> has no layout for the speakers of the source: its 8
// channels are mixed to 6." says so once. A target left alone (the source fits, names no
// speakers, or no layout helps) gives false.
bool FitToLayouts(const STNStdReport& report, const wchar_t* encoder, const clWaveFormat& source,
                  clWaveFormat& target, LayoutNamer names, const wchar_t* functionName);

// The LayoutNamer of Vorbis and Opus (mapping family 1): one layout per channel count.
bool VorbisNamesLayout(uint32_t named, int channels);

// The serial number of an Ogg stream the encoder writes: drawn from what the output is
// made of (its visible tags, the audio's format, the encoder's settings), so that one
// source converted again with the same settings gives the same bytes. A sync that finds
// a copy it has no record of (a file list lost, a run killed after the copy took its
// name) takes it back only where it holds the very bytes it would store.
uint32_t StreamSerial(const STEncoderBegin& begin);

// Deletes the output file of a failed conversion. An empty name, or one whose extension
// is ".iGnore" (an output nobody keeps, never created as a file), is left alone.
void RemoveOutputFile(const XStr& name);

// The end of EndConversion for an encoder whose output is a file: a good conversion asks
// the engine to write the tags and answers 1; a failed one loses its file (see
// RemoveOutputFile) and answers 0.
int EndWithOutput(bool good, const XStr& output, uint32_t* tagsWanted);

// An EncodeBlock call that carries no data and is not the last does nothing and
// succeeds; a last block without data still has to flush.
bool IsEmptyBlock(const STAudioBlock* block);

// Converts one block from source into target with the encoder's own converter,
// passing the last-block flag so that the converter flushes its tail. On success bytes
// and length describe the converted audio (owned by the converter until its next call;
// length 0 when the block yielded no whole frame). False when the converter refuses.
bool ConvertBlock(clPCMConverter& converter, const clWaveFormat& source, const clWaveFormat& target,
                  const STAudioBlock& block, const uint8_t*& bytes, uint32_t& length);

}  // namespace EncoderConventions
