#pragma once

// The pages' shared layout and text helpers (private to the pages).

#include <memory>
#include <string>

#include "app/kit/Controls.h"
#include "app/kit/Formatter.h"
#include "app/kit/Property.h"
#include "engine/pcm/KVElemValueList.h"
#include "foundation/text/XStr.h"

namespace dsppage {

inline XStr W(const std::string& text) { return XStr::FromUTF8(text.c_str()); }
inline std::string U(const XStr& text) { return XStr(text).GetUTF8(); }

// A page as two columns: captions on the left, controls on the right, an optional note
// under the rows.
class Form {
public:
  Form();
  // The caption label and the control of one row.
  template <class T, class... Args>
  T* row(const std::string& caption, Args&&... args) {
    lastCaption = grid->addToGrid<ob::kit::Label>({rows, 0}, caption);
    return grid->addToGrid<T>({rows++, 1}, std::forward<Args>(args)...);
  }
  // A control across both columns.
  template <class T, class... Args>
  T* wide(Args&&... args) {
    return grid->addToGrid<T>({rows++, 0, 1, 2}, std::forward<Args>(args)...);
  }
  ob::kit::TextField* numberRow(const std::string& caption, ob::kit::Property<double>& value, int decimals,
                                double minimum, double maximum, const std::string& unit = {});
  void note(const std::string& text);
  // The finished view, at least this size.
  std::unique_ptr<ob::kit::View> finish(int width, int height);

  ob::kit::Label* lastCaption = nullptr;

private:
  std::unique_ptr<ob::kit::View> root;
  ob::kit::View* grid = nullptr;
  int rows = 0;
};

}  // namespace dsppage
