// What a raw text stands for, the raw text that keeps a text a text, and
// dates between serials and ISO texts.
#include <gtest/gtest.h>

#include <cmath>

#include "core/workbook/model.h"

namespace tavro::workbook {
namespace {

// Marking puts an apostrophe in front, and text_of_raw takes it off again, so each text must
// survive the round trip. A text that starts with an apostrophe needs a mark too: "'quoted"
// becomes "''quoted", or its own apostrophe would be lost on the way back.
TEST(CellKinds, TextsThatWouldReadAsSomethingElseAreMarked) {
  const struct {
    const char* text;
    bool marked;
  } cases[] = {
      {"00123", true},      {"0", true},         {"-3.25", true},     {"1e5", true},
      {"1,234", true},      {"$5", true},        {"\u20AC 12", true}, {"50%", true},
      {" 42 ", true},       {"inf", true},       {"NaN", true},       {"=1+1", true},
      {"  =A1", true},      {"TRUE", true},      {"false", true},     {" True ", true},
      {"'quoted", true},    {"'", true},         {"#N/A", true},      {"#div/0!", true},
      {"Nord", false},      {"0.00%x", false},   {"%", false},        {"1.2.3", false},
      {"TRUE!", false},     {"a = b", false},    {" ", false},        {"  padded  ", false},
      {"line\none", false}, {"#hashtag", false}, {"", false},         {"\u00e8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_needs_mark(c.text), c.marked) << "[" << c.text << "]";
    const std::string raw = raw_of_text(c.text);
    EXPECT_EQ(raw, c.marked ? "'" + std::string(c.text) : std::string(c.text)) << c.text;
    EXPECT_EQ(text_of_raw(raw), c.text) << c.text;
    EXPECT_EQ(raw_is_typed_text(raw), c.marked) << c.text;
  }
}

TEST(CellKinds, TruthValuesInAnyCase) {
  EXPECT_EQ(raw_truth_value("TRUE"), true);
  EXPECT_EQ(raw_truth_value(" fAlSe "), false);
  EXPECT_EQ(raw_truth_value("\u00A0TRUE\u3000"), true);  // Unicode white space around it
  EXPECT_EQ(raw_truth_value("TRUEX"), std::nullopt);
  EXPECT_EQ(raw_truth_value("FALSE!"), std::nullopt);
  // The leading apostrophe makes this a text, so it is no truth value even though the word after
  // it is one.
  EXPECT_EQ(raw_truth_value("'TRUE"), std::nullopt);
  EXPECT_EQ(raw_truth_value("TRUE()"), std::nullopt);
  EXPECT_EQ(raw_truth_value("1"), std::nullopt);
  EXPECT_EQ(raw_truth_value(""), std::nullopt);
}

// A serial counts days from 1899-12-30, with the time of day as the fraction: 18:00 is 0.75. A
// zone suffix is accepted but does not shift the time, so "+02:00" and "Z" give the same serial.
TEST(CellKinds, IsoDatesAndSerials) {
  const struct {
    const char* iso;
    std::optional<double> serial;
  } cases[] = {
      {"1899-12-30", 0.0},
      {"1970-01-01", 25569.0},
      {"2024-01-15", 45306.0},
      {"2024-01-15T18:00:00", 45306.75},
      {"2024-01-15T06:00", 45306.25},
      {"2024-01-15 12:00:00", 45306.5},
      {"2024-01-15T18:00:00Z", 45306.75},
      {"2024-01-15T18:00:00+02:00", 45306.75},
      {"2024-02-29", 45351.0},
      {"9999-12-31", 2958465.0},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-1-15", std::nullopt},
      {"2024-01-15T25:00:00", std::nullopt},
      {"2024-01-15x", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = iso_date_time_to_serial(c.iso);
    // Presence is compared first and stops the test on a mismatch, so *c.serial below is read only
    // when it holds a value.
    ASSERT_EQ(got.has_value(), c.serial.has_value()) << c.iso;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.serial) << c.iso;
    }
  }
  // Doubles near 45306 lie about 7e-12 apart, so this tolerance lets no neighbouring value
  // through.
  EXPECT_NEAR(*iso_date_time_to_serial("2024-01-15T00:00:00.250"), 45306 + 0.25 / 86400, 1e-12);

  EXPECT_EQ(serial_to_iso_date_time(45306, false), "2024-01-15");
  EXPECT_EQ(serial_to_iso_date_time(45306.75, true), "2024-01-15T18:00:00");
  // Without the time part the fraction is cut off, not rounded: 45306.75 stays on the 15th.
  EXPECT_EQ(serial_to_iso_date_time(45306.75, false), "2024-01-15");
  EXPECT_EQ(serial_to_iso_date_time(45306 + 0.25 / 86400, true), "2024-01-15T00:00:00.250");
  // A time of day that rounds up to midnight is the next day.
  EXPECT_EQ(serial_to_iso_date_time(45306.9999999999, true), "2024-01-16T00:00:00");
  EXPECT_EQ(serial_to_iso_date_time(0.5, true), "1899-12-30T12:00:00");
  // Serials below zero count back from the first day.
  EXPECT_EQ(serial_to_iso_date_time(-1, false), "1899-12-29");
  // The last day that can be written is 9999-12-31, serial 2958465, so 3000000 gives no text.
  EXPECT_EQ(serial_to_iso_date_time(3e6, false), std::nullopt);
  EXPECT_EQ(serial_to_iso_date_time(NAN, false), std::nullopt);
  EXPECT_EQ(serial_to_iso_date_time(INFINITY, true), std::nullopt);
  // Every day of a few centuries comes back to itself.
  for (double serial = -36500; serial < 80000; serial += 37.25) {
    // The step of 37.25 days is exact in binary and moves the time by six hours each turn, so
    // midnight, 06:00, noon and 18:00 are all met, on both sides of serial 0, from 1800 to 2119.
    const auto iso = serial_to_iso_date_time(serial, true);
    ASSERT_TRUE(iso) << serial;
    EXPECT_DOUBLE_EQ(*iso_date_time_to_serial(*iso), serial) << *iso;
  }
}

}  // namespace
}  // namespace tavro::workbook
