#include <gtest/gtest.h>

#include <string>

#include "platform/SecretCompare.h"

TEST(SecretCompare, EqualOnlyWhenEveryByteIs) {
  const std::string a(32, 'x');
  std::string b = a;
  EXPECT_TRUE(platform::SecretsEqual(a.data(), b.data(), a.size()));
  for (size_t at : {size_t(0), size_t(17), size_t(31)}) {
    b = a;
    b[at] ^= 1;
    EXPECT_FALSE(platform::SecretsEqual(a.data(), b.data(), a.size())) << at;
  }
  EXPECT_TRUE(platform::SecretsEqual(a.data(), b.data(), 0));
}
