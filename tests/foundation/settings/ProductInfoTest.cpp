/*
 * Pins the exact product name and platform string, while the version need only be non-empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/settings/ProductInfo.h"

TEST(ProductInfo, NamesTheProductAndPlatformFromTheBuild) {
  EXPECT_EQ(std::string(ProductInfo::Name()), "Orbisync");
  EXPECT_EQ(std::string(ProductInfo::Platform()), "Linux");
  EXPECT_FALSE(std::string(ProductInfo::Version()).empty());
}
