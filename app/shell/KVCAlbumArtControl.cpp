/*
 * Takes album art by drag or paste: the drop callbacks set in the constructor lead to
 * draggingEntered and performDragOperation, and paste runs the same two on the clipboard.
 */
#include "app/shell/KVCAlbumArtControl.h"

#include "app/kit/Button.h"
#include "app/kit/Pasteboard.h"
#include "app/shell/AlbumArtPasteboard.h"

namespace kit = ob::kit;

KVCAlbumArtControl::KVCAlbumArtControl(const std::string& title)
    : DropView(kit::Layout::Vertical), types_(AlbumArtPasteboard::albumArtPBoardTypes()) {
  button_ = add<kit::Button>(title);
  onDragEnter = [this](const kit::DragData& data) { return draggingEntered(data); };
  onDrop = [this](const kit::DragData& data) { return performDragOperation(data); };
}

KVCAlbumArtControl::~KVCAlbumArtControl() = default;

bool KVCAlbumArtControl::draggingEntered(const kit::DragData& data) {
  // The delegate is held weakly, so once it is gone every drag, drop and paste is refused.
  auto owner = delegate.lock();
  if (!owner || !owner->albumArtCanDropNow(*this)) return false;
  // Only the registered types count: a web link (plain text) never does.
  kit::DragData registered;
  for (const auto& type : types_)
    if (const std::string* bytes = data.get(type)) registered.set(type, *bytes);
  return AlbumArtPasteboard::albumArtAvailable(registered);
}

bool KVCAlbumArtControl::performDragOperation(const kit::DragData& data) {
  auto owner = delegate.lock();
  // The owner gets all the data, not the filtered copy that draggingEntered judges.
  return owner && owner->albumArtImageDropped(data, *this);
}

bool KVCAlbumArtControl::paste() {
  const kit::DragData data = kit::Pasteboard::contents();
  return draggingEntered(data) && performDragOperation(data);
}
