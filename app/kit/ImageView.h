#pragma once

#include "app/kit/Image.h"
#include "app/kit/View.h"

namespace ob::kit {

// Shows an image, scaled down to fit the view and kept in proportion.
class ImageView : public View {
 public:
  explicit ImageView(const Image& image = Image());
  ~ImageView() override;

  void setImage(const Image& image);
  const Image& image() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
