// Shared helpers of the PPTX suites: packages opened into name -> content.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/pptx/pptx.h"
#include "deck/deck_test_util.h"
#include "support/zip_entries.h"
#include "core/util/zip.h"

namespace tavro::pptx::testing {

// The names in order follow the archive's own sequence, while the map is for lookup by name. A
// name stored twice would show twice in the order but once among the parts, with the content of
// its last entry.
struct Package {
  std::vector<std::string> order;
  std::map<std::string, std::string> parts;
  // An absent part yields a marker text instead of an exception, so a search in it simply fails.
  // The marker is static because a reference is returned; a reference to a found part lives only
  // as long as this Package.
  const std::string& at(const std::string& name) const {
    static const std::string kMissing = "<missing>";
    auto it = parts.find(name);
    return it == parts.end() ? kMissing : it->second;
  }
  bool has(const std::string& name) const { return parts.count(name) > 0; }
};

inline Package open_package(const std::string& bytes) {
  Package p;
  auto archive = zip::Archive::open(bytes);
  // ASSERT cannot be used in a function that returns a value, so failures are recorded here and
  // the caller gets an empty Package and goes on.
  EXPECT_TRUE(archive) << (archive ? "" : archive.error().text());
  if (!archive) return p;
  for (size_t i = 0; i < archive->size(); ++i) {
    auto data = archive->read(i);
    EXPECT_TRUE(data);
    p.order.push_back(archive->entry(i).name);
    // An entry that cannot be read is still listed, with empty content, so has() is true for it.
    p.parts[archive->entry(i).name] = data ? *data : "";
  }
  return p;
}

inline std::string build_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  return test_support::make_zip(entries);
}

inline deck::PptxElement make_element(std::string kind, std::string text, double x = 10,
                                      double y = 10, double w = 50, double h = 12.5) {
  return deck::testing::element("e", std::move(kind), std::move(text), x, y, w, h);
}

inline deck::PptxSlide make_slide(std::vector<deck::PptxElement> elements, std::string notes = "") {
  deck::PptxSlide s;
  s.id = "s";
  s.title = "t";
  s.layout = "split";
  s.notes = std::move(notes);
  s.elements = std::move(elements);
  return s;
}

inline deck::PptxPresentation make_deck(std::vector<deck::PptxSlide> slides) {
  deck::PptxPresentation p;
  p.title = "Deck";
  p.author = "Ada";
  p.engine = "test";
  p.slides = std::move(slides);
  return p;
}

// A valid 1x1 PNG.
inline const std::string& png_bytes() {
  static const std::string kPng(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52"
      "\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53"
      "\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00"
      "\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e"
      "\x44\xae\x42\x60\x82",
      69);
  return kPng;
}

}  // namespace tavro::pptx::testing
