#pragma once

#include <memory>
#include <string>

#include "app/kit/DrawnView.h"

namespace ob::kit {
class Button;
}

class KVCAlbumArtControl;

// What an album-art target asks its owner.
class KVCAlbumArtControlDelegate {
 public:
  virtual ~KVCAlbumArtControlDelegate() = default;
  // Whether a picture may be dropped now.
  virtual bool albumArtCanDropNow(KVCAlbumArtControl& control) = 0;
  // The data dropped or pasted; the owner fetches the art with AlbumArtPasteboard.
  virtual bool albumArtImageDropped(const ob::kit::DragData& data, KVCAlbumArtControl& control) = 0;
};

// A button that takes album art dropped on it (a picture file, or picture bytes) or
// pasted into it, and hands it to its delegate. A web link or any other file is refused
// when the drag enters.
class KVCAlbumArtControl : public ob::kit::DropView {
 public:
  explicit KVCAlbumArtControl(const std::string& title = {});
  ~KVCAlbumArtControl() override;

  std::weak_ptr<KVCAlbumArtControlDelegate> delegate;
  ob::kit::Button& button() { return *button_; }
  // The types registered for drags.
  const std::vector<std::string>& registeredTypes() const { return types_; }

  // A drag entering: whether it would be copied.
  bool draggingEntered(const ob::kit::DragData& data);
  bool performDragOperation(const ob::kit::DragData& data);
  // The clipboard's contents, taken as a drop would be.
  bool paste();

 private:
  ob::kit::Button* button_ = nullptr;
  std::vector<std::string> types_;
};
