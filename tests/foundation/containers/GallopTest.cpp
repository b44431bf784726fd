#include "foundation/containers/Gallop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

// Against std::lower_bound over [from, size): every value (between, equal to and beyond the
// items) from every start that the items before it allow, over lists of many shapes.
TEST(Gallop, FindsTheLowerBoundFromEveryAllowedStart) {
  struct Case {
    std::string name;
    std::vector<int> items;
  };
  std::vector<int> long_;
  for (int i = 0; i < 300; ++i) long_.push_back(i * 3 - 100);
  std::vector<int> runs;
  for (int i = 0; i < 120; ++i) runs.push_back(i / 7);
  const std::vector<Case> cases = {
      {"none", {}},
      {"one", {5}},
      {"two equal", {5, 5}},
      {"a few", {-3, 0, 0, 4, 9, 9, 9, 12}},
      {"spaced, long", long_},
      {"runs of equal items", runs},
  };
  for (const Case& c : cases) {
    const std::vector<int>& items = c.items;
    const int lowest = items.empty() ? 0 : items.front() - 2;
    const int highest = items.empty() ? 0 : items.back() + 2;
    for (int value = lowest; value <= highest; ++value) {
      const size_t expected =
          static_cast<size_t>(std::lower_bound(items.begin(), items.end(), value) - items.begin());
      for (size_t from = 0; from <= expected; ++from) {
        const size_t found = GallopLowerBound(from, items.size(), [&](size_t i) { return items[i] < value; });
        ASSERT_EQ(found, expected) << c.name << ": value " << value << " from " << from;
      }
    }
  }
}

}  // namespace
