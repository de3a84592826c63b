/*
 * Currency is a count of ten-thousandths: 12300 reads as "1.23" in shortest form and "1.2300" in
 * fixed form. The tests cover both text forms across the full range, a parser that accepts only
 * plain digits with an optional point and at most four decimals, and round trips of both forms
 * through the parser.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/Currency.h"

namespace ql {
namespace {

// The two ends of the range, which must format and parse without overflow.
constexpr Currency kMin = std::numeric_limits<Currency>::min();
constexpr Currency kMax = std::numeric_limits<Currency>::max();

TEST(Currency, TextForms) {
  const struct {
    Currency value;
    const char* shortest;
    const char* fixed;
  } cases[] = {
      {0, "0", "0.0000"},
      {1, "0.0001", "0.0001"},
      {100, "0.01", "0.0100"},
      {10000, "1", "1.0000"},
      {12300, "1.23", "1.2300"},
      {15000, "1.5", "1.5000"},
      {123456789, "12345.6789", "12345.6789"},
      {-1, "-0.0001", "-0.0001"},
      {-15000, "-1.5", "-1.5000"},  // the sign before the whole number only
      {-10000, "-1", "-1.0000"},
      {kMax, "922337203685477.5807", "922337203685477.5807"},
      {kMin, "-922337203685477.5808", "-922337203685477.5808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurrencyText(c.value), c.shortest) << c.value;
    EXPECT_EQ(CurrencyTextFixed(c.value), c.fixed) << c.value;
  }
  // The second argument replaces the decimal point; a whole number has no point to replace.
  EXPECT_EQ(CurrencyText(15000, ","), "1,5");
  EXPECT_EQ(CurrencyText(10000, ","), "1");
}

TEST(Currency, ParsesDigitsWithAtMostFourDecimals) {
  const struct {
    const char* text;
    bool ok;
    Currency value;
  } cases[] = {
      {"12.3456", true, 123456},
      {"12", true, 120000},
      {".5", true, 5000},
      {"12.", true, 120000},
      {".", true, 0},
      {"0.00", true, 0},
      {"0000000000000000001", true, 10000},  // zeros cost nothing
      {"922337203685477.5807", true, kMax},
      {"922337203685477.5808", false, 0},
      {"1000000000000000", false, 0},
      {"12.34567", false, 0},
      {"", false, 0},
      {"1.2.3", false, 0},
      {"1,5", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    // The value starts at 7, so a refused text can be seen to leave it unchanged.
    Currency v = 7;
    EXPECT_EQ(ParseCurrency(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 7) << c.text << ": a refused text leaves the value alone";
  }
}

TEST(Currency, EveryShortTextReadsBack) {
  for (Currency v :
       {Currency{0}, Currency{1}, Currency{9999}, Currency{10001}, Currency{250000}, kMax}) {
    // Starts at -1 so a parse that left the value untouched cannot pass; each value must read back
    // from both the shortest and the fixed text.
    Currency back = -1;
    ASSERT_TRUE(ParseCurrency(CurrencyText(v), &back)) << v;
    EXPECT_EQ(back, v);
    ASSERT_TRUE(ParseCurrency(CurrencyTextFixed(v), &back)) << v;
    EXPECT_EQ(back, v);
  }
}

}  // namespace
}  // namespace ql
