#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ob::kit {

// An ordered list of objects held weakly: an entry whose object has gone stays as an
// empty box until the list is cleaned (sanitize, or a removeObject of an object not in it).
template <class T>
class WeakRefArray {
 public:
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  void addObject(const std::shared_ptr<T>& object) { boxes_.push_back(object); }

  // Position of the first box holding exactly that object; kNotFound otherwise.
  size_t findObject(const T* object) const {
    for (size_t i = 0; i < boxes_.size(); ++i) {
      std::shared_ptr<T> held = boxes_[i].lock();
      if (held && held.get() == object) return i;
    }
    return kNotFound;
  }
  bool containsObject(const T* object) const { return findObject(object) != kNotFound; }

  // Removes the object's box; when the object is not there, drops the empty boxes instead.
  void removeObject(const T* object) {
    const size_t at = findObject(object);
    if (at == kNotFound)
      sanitize();
    else
      boxes_.erase(boxes_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  void sanitize() {
    std::vector<std::weak_ptr<T>> kept;
    for (const auto& box : boxes_)
      if (!box.expired()) kept.push_back(box);
    if (kept.size() != boxes_.size()) boxes_ = std::move(kept);
  }

  // The objects still alive, in order.
  std::vector<std::shared_ptr<T>> allObjects() const {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& box : boxes_)
      if (auto held = box.lock()) out.push_back(std::move(held));
    return out;
  }

  void removeAllObjects() { boxes_.clear(); }
  // Boxes, empty ones included.
  size_t count() const { return boxes_.size(); }

 private:
  std::vector<std::weak_ptr<T>> boxes_;
};

}  // namespace ob::kit
