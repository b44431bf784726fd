#pragma once

#include <cstdint>
#include <memory>

#include "foundation/containers/XStrList.h"

// The companion files of one candidate. A run makes a candidate for every wanted track
// and most have none: the list (with its inline slots) is made only when one is added, so
// that the candidates of a large library stay a small array.
class STCompanionFiles {
 public:
  STCompanionFiles() = default;
  STCompanionFiles(const STCompanionFiles& other)
      : list_(other.list_ ? std::make_unique<XStrList>(*other.list_) : nullptr) {}
  STCompanionFiles& operator=(const STCompanionFiles& other) {
    if (this != &other) list_ = other.list_ ? std::make_unique<XStrList>(*other.list_) : nullptr;
    return *this;
  }
  STCompanionFiles(STCompanionFiles&&) noexcept = default;
  STCompanionFiles& operator=(STCompanionFiles&&) noexcept = default;

  int64_t Count() const { return list_ ? list_->Count() : 0; }
  // An empty text for an index out of range, as XStrList gives it.
  const wchar_t* GetText(int64_t index) const { return list_ ? list_->GetText(index) : L""; }
  int64_t Add(const wchar_t* text) { return List().Add(text); }
  // The list itself, made when it is not there yet.
  XStrList& List() {
    if (!list_) list_ = std::make_unique<XStrList>();
    return *list_;
  }

 private:
  std::unique_ptr<XStrList> list_;
};

// One candidate of a run's update check: the engine fills the inputs, CheckFiles sets
// NeedsSync.
struct STFileCheck {
  int32_t FolderIndex = 0;
  int64_t SourceHash = 0;
  int64_t SourceModified = 0;
  bool NeedsSync = false;       // output
  bool ForceSync = false;       // read by the engine only
  bool VerifyOnDevice = false;  // the stored file must still exist
  bool VerifySize = false;      // ... and have the recorded size
  // Companion files expected beside the stored file; only their file-name parts count.
  STCompanionFiles AdditionalFiles;
};
