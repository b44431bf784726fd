#pragma once

#include <map>
#include <string>
#include <vector>

namespace ob::kit {

// What a drag carries: data under MIME types. A list's own drags use private types of
// its own ("application/x-orbisync-..."), so that a drop from another program or another
// list is told apart by its types alone; dropped files come as "text/uri-list".
struct DragData {
  std::map<std::string, std::string> items;

  bool has(const std::string& type) const { return items.count(type) != 0; }
  // The bytes under the type; null when there are none.
  const std::string* get(const std::string& type) const {
    auto it = items.find(type);
    return it == items.end() ? nullptr : &it->second;
  }
  void set(const std::string& type, std::string bytes) { items[type] = std::move(bytes); }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& [type, bytes] : items) out.push_back(type);
    return out;
  }
};

}  // namespace ob::kit
