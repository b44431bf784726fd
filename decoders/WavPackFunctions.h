#pragma once

// The libwavpack functions the WavPack decoder, its verification and the WavPack encoder use,
// reached through a table filled on first use (see platform's LazyLibrary): linked, libwavpack
// was loaded at every start of the program.
//
// Private to the .cpp files that call libwavpack: include it after the library's own
// headers, then call the functions by their own names. libwavpack is not linked, so any
// call that slipped past the table fails to link. Call WavPackFunctions::Load() before
// the first call on every path.

#include <wavpack/wavpack.h>

#include <string>

#define DECODERS_WAVPACK_FUNCTIONS(X) \
  X(WavpackAddWrapper) \
  X(WavpackCloseFile) \
  X(WavpackFlushSamples) \
  X(WavpackFreeWrapper) \
  X(WavpackGetAverageBitrate) \
  X(WavpackGetBitsPerSample) \
  X(WavpackGetBytesPerSample) \
  X(WavpackGetChannelMask) \
  X(WavpackGetErrorMessage) \
  X(WavpackGetMode) \
  X(WavpackGetNumChannels) \
  X(WavpackGetNumErrors) \
  X(WavpackGetNumSamples) \
  X(WavpackGetNumSamples64) \
  X(WavpackGetQualifyMode) \
  X(WavpackGetSampleIndex64) \
  X(WavpackGetSampleRate) \
  X(WavpackGetVersion) \
  X(WavpackGetWrapperBytes) \
  X(WavpackGetWrapperData) \
  X(WavpackOpenFileInputEx) \
  X(WavpackOpenFileInputEx64) \
  X(WavpackOpenFileOutput) \
  X(WavpackPackInit) \
  X(WavpackPackSamples) \
  X(WavpackSeekSample64) \
  X(WavpackSeekTrailingWrapper) \
  X(WavpackSetConfiguration) \
  X(WavpackStoreMD5Sum) \
  X(WavpackUnpackSamples) \
  X(WavpackUpdateNumSamples)

struct WavPackFunctions {
#define DECODERS_WAVPACK_MEMBER(name) decltype(&::name) name = nullptr;
  DECODERS_WAVPACK_FUNCTIONS(DECODERS_WAVPACK_MEMBER)
#undef DECODERS_WAVPACK_MEMBER

  // Opens libwavpack.so.1 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const WavPackFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef DECODERS_WAVPACK_TABLE_DEFINITION
#define WavpackAddWrapper (::WavPackFunctions::Get().WavpackAddWrapper)
#define WavpackCloseFile (::WavPackFunctions::Get().WavpackCloseFile)
#define WavpackFlushSamples (::WavPackFunctions::Get().WavpackFlushSamples)
#define WavpackFreeWrapper (::WavPackFunctions::Get().WavpackFreeWrapper)
#define WavpackGetAverageBitrate (::WavPackFunctions::Get().WavpackGetAverageBitrate)
#define WavpackGetBitsPerSample (::WavPackFunctions::Get().WavpackGetBitsPerSample)
#define WavpackGetBytesPerSample (::WavPackFunctions::Get().WavpackGetBytesPerSample)
#define WavpackGetChannelMask (::WavPackFunctions::Get().WavpackGetChannelMask)
#define WavpackGetErrorMessage (::WavPackFunctions::Get().WavpackGetErrorMessage)
#define WavpackGetMode (::WavPackFunctions::Get().WavpackGetMode)
#define WavpackGetNumChannels (::WavPackFunctions::Get().WavpackGetNumChannels)
#define WavpackGetNumErrors (::WavPackFunctions::Get().WavpackGetNumErrors)
#define WavpackGetNumSamples (::WavPackFunctions::Get().WavpackGetNumSamples)
#define WavpackGetNumSamples64 (::WavPackFunctions::Get().WavpackGetNumSamples64)
#define WavpackGetQualifyMode (::WavPackFunctions::Get().WavpackGetQualifyMode)
#define WavpackGetSampleIndex64 (::WavPackFunctions::Get().WavpackGetSampleIndex64)
#define WavpackGetSampleRate (::WavPackFunctions::Get().WavpackGetSampleRate)
#define WavpackGetVersion (::WavPackFunctions::Get().WavpackGetVersion)
#define WavpackGetWrapperBytes (::WavPackFunctions::Get().WavpackGetWrapperBytes)
#define WavpackGetWrapperData (::WavPackFunctions::Get().WavpackGetWrapperData)
#define WavpackOpenFileInputEx (::WavPackFunctions::Get().WavpackOpenFileInputEx)
#define WavpackOpenFileInputEx64 (::WavPackFunctions::Get().WavpackOpenFileInputEx64)
#define WavpackOpenFileOutput (::WavPackFunctions::Get().WavpackOpenFileOutput)
#define WavpackPackInit (::WavPackFunctions::Get().WavpackPackInit)
#define WavpackPackSamples (::WavPackFunctions::Get().WavpackPackSamples)
#define WavpackSeekSample64 (::WavPackFunctions::Get().WavpackSeekSample64)
#define WavpackSeekTrailingWrapper (::WavPackFunctions::Get().WavpackSeekTrailingWrapper)
#define WavpackSetConfiguration (::WavPackFunctions::Get().WavpackSetConfiguration)
#define WavpackStoreMD5Sum (::WavPackFunctions::Get().WavpackStoreMD5Sum)
#define WavpackUnpackSamples (::WavPackFunctions::Get().WavpackUnpackSamples)
#define WavpackUpdateNumSamples (::WavPackFunctions::Get().WavpackUpdateNumSamples)
#endif
