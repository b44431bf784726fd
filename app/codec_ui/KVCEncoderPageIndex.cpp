/*
 * Maps an encoder's display name to a newly built settings page through a table of names and
 * factory functions. createFor walks the table in order, calls the factory of the first entry
 * whose name matches and hands ownership of the page to the caller.
 */
#include "app/codec_ui/KVCEncoderPageIndex.h"

#include <functional>

#include "app/codec_ui/KVCEncoderPageAAC.h"
#include "app/codec_ui/KVCEncoderPageAIFF.h"
#include "app/codec_ui/KVCEncoderPageALAC.h"
#include "app/codec_ui/KVCEncoderPageAPE.h"
#include "app/codec_ui/KVCEncoderPageAppleAAC.h"
#include "app/codec_ui/KVCEncoderPageFLAC.h"
#include "app/codec_ui/KVCEncoderPageLAME.h"
#include "app/codec_ui/KVCEncoderPageOpus.h"
#include "app/codec_ui/KVCEncoderPageVorbis.h"
#include "app/codec_ui/KVCEncoderPageWAVE.h"
#include "app/codec_ui/KVCEncoderPageWavPack.h"

namespace {

// Gives the page types functions of one signature, so that their addresses fit the plain function
// pointer in the table; a Page must be constructible from a host pointer.
template <class Page>
std::unique_ptr<KVCEncoderPage> Make(KVCEncoderPageHost* host) {
  return std::make_unique<Page>(host);
}

struct Entry {
  const wchar_t* name;
  std::unique_ptr<KVCEncoderPage> (*make)(KVCEncoderPageHost*);
};

const Entry kPages[] = {
    {L"FLAC", &Make<KVCEncoderPageFLAC>},
    {L"Apple Lossless", &Make<KVCEncoderPageALAC>},
    {L"AIFF", &Make<KVCEncoderPageAIFF>},
    {L"mp3 (Lame)", &Make<KVCEncoderPageLAME>},
    {L"Wave", &Make<KVCEncoderPageWAVE>},
    {L"WavPack", &Make<KVCEncoderPageWavPack>},
    {L"Opus", &Make<KVCEncoderPageOpus>},
    {L"Ogg Vorbis", &Make<KVCEncoderPageVorbis>},
    {L"m4a FDK (AAC)", &Make<KVCEncoderPageAAC>},
    {L"Monkey's Audio", &Make<KVCEncoderPageAPE>},
    {L"Apple AAC", &Make<KVCEncoderPageAppleAAC>},
};

}  // namespace

std::unique_ptr<KVCEncoderPage> KVCEncoderPageIndex::createFor(const XStr& encoderName, KVCEncoderPageHost* host) {
  for (const Entry& entry : kPages)
    if (encoderName == entry.name) return entry.make(host);
  return nullptr;
}
