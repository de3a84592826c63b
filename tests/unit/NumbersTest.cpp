#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/Numbers.h"

namespace ql {
namespace {

TEST(ParseUnsigned, ReadsTheWholeTextUpToTheLimit) {
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::uint64_t max;
    int base;
    bool ok;
    std::uint64_t value;
  } cases[] = {
      {"0", 0, 10, true, 0},
      {"000000000000000000000000042", 42, 10, true, 42},  // zeros cost nothing
      {"2147483647", 2147483647, 10, true, 2147483647},
      {"2147483648", 2147483647, 10, false, 0},
      {"5", 4, 10, false, 0},  // a single digit over a small limit
      {"5", 0, 10, false, 0},
      {"18446744073709551615", kMax64, 10, true, kMax64},
      {"18446744073709551616", kMax64, 10, false, 0},
      {"ffffffff", 0xffffffff, 16, true, 0xffffffff},
      {"1FFFFFFFF", 0xffffffff, 16, false, 0},
      {"aB", 255, 16, true, 0xab},
      {"a", 255, 10, false, 0},  // a hex digit in a decimal text
      {"", 10, 10, false, 0},
      {"-1", kMax64, 10, false, 0},
      {"+1", kMax64, 10, false, 0},
      {" 1", kMax64, 10, false, 0},
      {"0x1", kMax64, 16, false, 0},
      {"1.0", kMax64, 10, false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t v = 7;
    EXPECT_EQ(ParseUnsigned(c.text, c.max, &v, c.base), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 7u) << c.text << ": a refused text leaves the value alone";
  }
}

// Overflow and not-a-number are told apart: the message an application
// sees says which.
TEST(RoundDecimalToLong, TellsNumbersBeyondALongFromTextsThatAreNone) {
  using V = DecimalVerdict;
  const struct {
    const char* text;
    V verdict;
    std::int32_t value;
  } cases[] = {
      {" -2.5 ", V::Long, -2},
      {"2147483647.4", V::Long, 2147483647},
      {"-2147483648", V::Long, -2147483647 - 1},
      {"2147483647.5", V::Overflow, 0},  // rounds past the top
      {"-2147483649", V::Overflow, 0},
      {"999999999999", V::Overflow, 0},
      {"1000000000000", V::Overflow, 0},  // a trillion itself is still a number
      {"1000000000000.1", V::NotANumber, 0},
      {"1000000000001", V::NotANumber, 0},
      {"1e3", V::NotANumber, 0},
      {"- 1", V::NotANumber, 0},
      {"1 2", V::NotANumber, 0},
      {"\t1", V::NotANumber, 0},  // only spaces are blanks
  };
  for (const auto& c : cases) {
    std::int32_t v = 7;
    EXPECT_EQ(RoundDecimalToLong(c.text, &v), c.verdict) << c.text;
    EXPECT_EQ(v, c.verdict == V::Long ? c.value : 7) << c.text;
  }
}

}  // namespace
}  // namespace ql
