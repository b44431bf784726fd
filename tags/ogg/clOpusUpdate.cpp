#include "tags/ogg/clOpusUpdate.h"

#include <cwchar>

#include "tags/ogg/OggCommentPacket.h"
#include "tags/vorbis/OGGVC.h"
#include "tags/vorbis/VorbisCommentList.h"

namespace {

const char kMagic[] = "OpusTags";
constexpr size_t kMagicLength = 8;

}  // namespace

clOpusUpdate::clOpusUpdate(const wchar_t* path, const wchar_t* names) : clOggUpdate(path), Removing(true) {
  if (names != nullptr) {
    const wchar_t* end = names;
    while (*end != 0)
      end += std::wcslen(end) + 1;
    Names.assign(names, end);
  }
  Names.push_back(0);
  Names.push_back(0);
}

clOpusUpdate::clOpusUpdate(const wchar_t* path, const void* blob, int64_t length) : clOggUpdate(path) {
  if (blob != nullptr && length > 0)
    Tag.FromRawData(blob, length);
}

bool clOpusUpdate::MakeCommentPacket(int64_t packetNumber, std::vector<uint8_t>& packet) {
  if (packetNumber != 1)
    return false;
  VorbisCommentList list;
  VorbisCommentList::Init(list);
  if (!OggCommentPacket::Unpack(packet.data(), packet.size(), list, kMagic, kMagicLength)) {
    Abandon = true;
    return true;
  }
  if (Removing)
    OGGVC::DeleteFields(list, Names.data());
  else
    OGGVC::WriteComments(list, Tag);
  // The comments hold the tags now; the one comment packet of a stream is made once,
  // and the collection (its pictures) goes before the packet is.
  Tag.Tags.DeleteAll();
  packet = OggCommentPacket::Pack(list, kMagic, kMagicLength, false);
  VorbisCommentList::Clear(list);
  return true;
}
