// Packages held in memory for the format tests: named entries zipped in
// order, a package's entries by name, and the smallest picture they carry.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/util/zip.h"

namespace tavro::test_support {

// A package of the given entries, in order.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip::Writer w;
  for (const auto& [name, data] : entries) EXPECT_TRUE(w.add(name, data).has_value()) << name;
  auto bytes = w.finish();
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

// The entries of a package by name.
inline std::map<std::string, std::string> zip_entries(const std::string& bytes) {
  std::map<std::string, std::string> out;
  auto archive = zip::Archive::open(bytes);
  EXPECT_TRUE(archive.has_value());
  if (!archive) return out;
  for (size_t i = 0; i < archive->size(); ++i) {
    auto text = archive->read(i);
    if (text) out[archive->entry(i).name] = std::move(*text);
  }
  return out;
}

// A 1x1 PNG (eight-bit RGBA).
inline const std::string& tiny_png() {
  static const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
      "IDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42`\x82",
      67);
  return png;
}

}  // namespace tavro::test_support
