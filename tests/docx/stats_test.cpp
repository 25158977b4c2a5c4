#include <gtest/gtest.h>

#include "core/docx/docx.h"
#include "test_support.h"

namespace tavro::docx {

using document::compute_stats;
using document::DocxBlock;
using document::DocxPageBreak;
using document::DocxStats;
using document::DocxTable;

namespace {

using testing::image;
using testing::para;
using testing::text_run;

std::vector<DocxBlock> words(size_t n, size_t breaks) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += "w ";
  std::vector<DocxBlock> blocks{para(text)};
  for (size_t i = 0; i < breaks; ++i) blocks.emplace_back(DocxPageBreak{});
  return blocks;
}

TEST(DocxStats, Counts) {
  struct Case {
    const char* name;
    std::vector<DocxBlock> blocks;
    uint64_t comments;
    DocxStats expected;  // words, characters, paragraphs, tables, images, comments, pages
  } cases[] = {
      {"empty", {}, 3, {0, 0, 0, 0, 0, 3, 1}},
      {"runs join",
       {para("normal", {text_run("Hel"), text_run("lo world")})},
       0,
       {2, 11, 1, 0, 0, 0, 1}},
      {"spaces only", {para("   ")}, 0, {0, 3, 1, 0, 0, 0, 1}},
      {"no runs", {para("h1", {})}, 0, {0, 0, 1, 0, 0, 0, 1}},
      {"table cells", {DocxTable{{{"one", "two"}}, true}}, 0, {2, 6, 0, 1, 0, 0, 1}},
      {"image caption", {image("x", "a b c", 10)}, 0, {3, 0, 0, 0, 1, 0, 1}},
      {"unicode white space and accents",
       {para("caf\u00e9\u00a0bar\u3000baz\tqux\nend")},
       0,
       {5, 20, 1, 0, 0, 0, 1}},
      {"319 words", words(319, 0), 0, {319, 638, 1, 0, 0, 0, 1}},
      {"320 words", words(320, 0), 0, {320, 640, 1, 0, 0, 0, 2}},
      {"640 words, 2 breaks", words(640, 2), 0, {640, 1280, 1, 0, 0, 0, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_stats(c.blocks, c.comments), c.expected) << c.name;
}

}  // namespace
}  // namespace tavro::docx
