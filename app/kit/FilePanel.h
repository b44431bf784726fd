#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ob::kit {

class Window;

// The system's choice of files or folders to open, or of a file to save.
//
// In tests nothing is shown: the answer comes from kit::testing::Driver's queue.
class FilePanel {
 public:
  enum class Kind { Open, Save };

  explicit FilePanel(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  std::string title;
  std::string message;
  std::string directory;          // where it opens
  std::string nameFieldValue;     // Save: the proposed name
  // Extensions without the dot ("txt"); empty: every file.
  std::vector<std::string> allowedTypes;
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool allowsMultipleSelection = false;
  bool canCreateDirectories = true;

  // The chosen paths; empty when the user cancelled. A Save panel adds the first allowed
  // extension to a name typed without it.
  std::vector<std::string> runModal();
  void beginSheet(Window& parent, std::function<void(std::vector<std::string> paths)> handler);

 private:
  Kind kind_;
};

}  // namespace ob::kit
