#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/kit/Geometry.h"
#include "app/kit/Image.h"

namespace ob::kit {

// Text with styled runs, in place of attributed strings: colours, weight, underline,
// links and inline images. Labels show it (Label::setRichText).
class RichText {
 public:
  struct Run {
    std::string text;                // UTF-8; empty for an image run
    std::optional<Color> color;      // foreground; none: the view's own
    bool bold = false;
    bool underline = false;
    std::string link;                // an address: the run is a link to it
    Image image;                     // an inline image (one character wide in the text)
    std::optional<Size> imageSize;   // shown at this size; none: the image's own size
  };

  RichText() = default;
  explicit RichText(std::string plain);

  RichText& append(Run run);
  RichText& append(const std::string& text, std::optional<Color> color = std::nullopt);
  RichText& append(const RichText& other);

  const std::vector<Run>& runs() const { return runs_; }
  // The characters without their styles (an image counts as nothing).
  std::string plainText() const;
  bool empty() const { return runs_.empty(); }

  // A one-image text; empty for an image that is none.
  static RichText withImage(const Image& image);
  // The named image of the program's resources (Resources::image); empty for an empty
  // name or a missing image. With a size, the image is shown at that size.
  static RichText withImageNamed(const std::string& name);
  static RichText withImageNamed(const std::string& name, const Size& size);
  static RichText withImageNamedSquare(const std::string& name, int side) {
    return withImageNamed(name, Size{side, side});
  }
  // The text as a link to the address: blue, underlined, over its whole length.
  static RichText hyperlink(const std::string& text, const std::string& url);

  // The text as the toolkit's HTML subset (what labels show).
  std::string toHtml() const;

 private:
  std::vector<Run> runs_;
};

}  // namespace ob::kit
