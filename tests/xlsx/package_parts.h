// The entries of the package a workbook writes, by name, for tests that look
// at one part's text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/util/zip.h"
#include "core/xlsx/xlsx.h"

namespace tavro::xlsx::test_parts {

inline std::map<std::string, std::string> parts_of(const workbook::XlsxWorkbook& wb) {
  auto bytes = build_xlsx_bytes(wb);
  EXPECT_TRUE(bytes) << bytes.error();
  std::map<std::string, std::string> out;
  if (!bytes) return out;
  auto archive = zip::Archive::open(*bytes);
  EXPECT_TRUE(archive);
  if (!archive) return out;
  for (size_t i = 0; i < archive->size(); ++i) {
    out[archive->entry(i).name] = archive->read(i).value_or("");
  }
  return out;
}

}  // namespace tavro::xlsx::test_parts
