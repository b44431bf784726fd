/*
 * Maps an effect's display name to a function that makes its settings page. Lookups walk a
 * constant table and create a page only on a match, so the table itself holds no page objects. An
 * effect added here needs its page's header above and a row in the table.
 */
#include "app/codec_ui/KVCDSPPageIndex.h"

#include "app/codec_ui/KVCDSPPageBitDepth.h"
#include "app/codec_ui/KVCDSPPageCDHiddenTrackSilenceRemoval.h"
#include "app/codec_ui/KVCDSPPageCPUThrottle.h"
#include "app/codec_ui/KVCDSPPageChannelCount.h"
#include "app/codec_ui/KVCDSPPageChannelMapper.h"
#include "app/codec_ui/KVCDSPPageCompress.h"
#include "app/codec_ui/KVCDSPPageEQ.h"
#include "app/codec_ui/KVCDSPPageFade.h"
#include "app/codec_ui/KVCDSPPageIDTagProcessingView.h"
#include "app/codec_ui/KVCDSPPageKaraokeView.h"
#include "app/codec_ui/KVCDSPPageLowpass.h"
#include "app/codec_ui/KVCDSPPageMaximumLength.h"
#include "app/codec_ui/KVCDSPPagePreserveSourceAttributes.h"
#include "app/codec_ui/KVCDSPPageReplayGainApply.h"
#include "app/codec_ui/KVCDSPPageReplayGainV2.h"
#include "app/codec_ui/KVCDSPPageResample.h"
#include "app/codec_ui/KVCDSPPageTrimSilence.h"
#include "app/codec_ui/KVCDSPPageVolumeNormalizeV2.h"
#include "app/codec_ui/KVDSPDesc.h"

namespace {

// Gives each page type a function of one common signature, returning the base pointer, so that
// different pages fit in one table.
template <class Page>
std::unique_ptr<KVCDSPPage> Make() {
  return std::make_unique<Page>();
}

// Both members are plain pointers, to a string literal and to a function, which lets the table be
// built at compile time.
struct IndexEntry {
  const wchar_t* effect;
  std::unique_ptr<KVCDSPPage> (*make)();
};

// The names are all different, so the order of the rows does not affect the result.
constexpr IndexEntry kIndex[] = {
    {L"Volume Normalize", Make<KVCDSPPageVolumeNormalizeV2>},
    {L"Trim Silence", Make<KVCDSPPageTrimSilence>},
    {L"Resample", Make<KVCDSPPageResample>},
    {L"Bit Depth", Make<KVCDSPPageBitDepth>},
    {L"Channel Count", Make<KVCDSPPageChannelCount>},
    {L"Channel Mapper", Make<KVCDSPPageChannelMapper>},
    {L"CPU Throttle", Make<KVCDSPPageCPUThrottle>},
    {L"Fade", Make<KVCDSPPageFade>},
    {L"Preserve Source Attributes", Make<KVCDSPPagePreserveSourceAttributes>},
    {L"Maximum Length", Make<KVCDSPPageMaximumLength>},
    {L"Karaoke (Voice, Instrument Removal)", Make<KVCDSPPageKaraokeView>},
    {L"Graphic Equalizer", Make<KVCDSPPageEQ>},
    {L"ReplayGain (Apply)", Make<KVCDSPPageReplayGainApply>},
    {L"ID Tag Processing", Make<KVCDSPPageIDTagProcessingView>},
    {L"Lowpass", Make<KVCDSPPageLowpass>},
    {L"Dynamic Range Compression", Make<KVCDSPPageCompress>},
    {L"ReplayGain", Make<KVCDSPPageReplayGainV2>},
    {L"Audio CD - Hidden Track Silence Removal", Make<KVCDSPPageCDHiddenTrackSilenceRemoval>},
};

}  // namespace

// Returns null both for a null name and for a name not in the table, so callers must check. Whole
// names are compared: "ReplayGain" does not pick the "ReplayGain (Apply)" row.
std::unique_ptr<KVCDSPPage> KVCDSPPageIndex::createFor(const wchar_t* effectName) {
  if (!effectName) return nullptr;
  for (const IndexEntry& entry : kIndex)
    if (XStr::CompareStatic(effectName, entry.effect) == 0) return entry.make();
  return nullptr;
}

// A null name inside the entry needs no check here, as createFor() turns it away.
std::unique_ptr<KVCDSPPage> KVCDSPPageIndex::createForObj(const KVDSPDesc* entry) {
  return entry ? createFor(entry->name.p) : nullptr;
}
