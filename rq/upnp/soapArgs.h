#pragma once

// The arguments of one SOAP action call, or the results of its response: (name, value)
// pairs of UTF-8 byte strings in the order they were added. The order is the order of
// the argument elements in the envelope, so nothing is sorted or merged, and a name may
// come more than once.

#include <cstddef>
#include <list>
#include <string>
#include <utility>

namespace RQ::SOAP {

class Args {
 public:
  using item = std::pair<std::string, std::string>;
  using const_iterator = std::list<item>::const_iterator;

  // Appends the pair. A null pointer raises RQ::invalid_input.
  void add(const char* name, const char* value);
  void add(const std::string& name, const std::string& value);

  // The value of the first pair of that name, or null.
  const std::string* find(const std::string& name) const;

  const std::list<item>& items() const { return items_; }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

 private:
  std::list<item> items_;
};

}  // namespace RQ::SOAP
