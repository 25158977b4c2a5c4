#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/deck/model.h"

namespace tavro::deck {
namespace {

// A minimal element object; `extra` is spliced in before the closing brace.
std::string element_json(std::string_view extra = "") {
  return R"({"id":"e1","kind":"card","text":"T","x":1,"y":2,"w":3,"h":4)" + std::string(extra) +
         "}";
}
std::string slide_json(std::string_view element, std::string_view extra = "") {
  return R"({"id":"s1","title":"A","subtitle":"B","layout":"split","notes":"","elements":[)" +
         std::string(element) + "]" + std::string(extra) + "}";
}
std::string deck_json(std::string_view slide, std::string_view extra = "") {
  return R"({"title":"D","author":"Me","engine":"x","slides":[)" + std::string(slide) + "]" +
         std::string(extra) + "}";
}

TEST(PptxModelJson, ReadsDefaultsAndRefusals) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    const char* error_part;  // expected in the error text
  };
  const Case cases[] = {
      {"no transition reads fade", deck_json(slide_json(element_json())), true, ""},
      {"null transition refused", deck_json(slide_json(element_json(), R"(,"transition":null)")),
       false, "invalid type: null"},
      {"null locked refused", deck_json(slide_json(element_json(R"(,"locked":null)"))), false,
       "invalid type: null"},
      {"font_size 18.0 refused", deck_json(slide_json(element_json(R"(,"font_size":18.0)"))), false,
       "invalid type: floating point `18.0`"},
      {"font_size -1 refused", deck_json(slide_json(element_json(R"(,"font_size":-1)"))), false,
       "invalid value"},
      {"font_size 2^32 refused", deck_json(slide_json(element_json(R"(,"font_size":4294967296)"))),
       false, "invalid value"},
      {"font_size null is absent", deck_json(slide_json(element_json(R"(,"font_size":null)"))),
       true, ""},
      {"unknown keys ignored",
       deck_json(slide_json(element_json(R"(,"theme":{"a":[1,2]})"), R"(,"theme":null)"),
                 R"(,"theme":7)"),
       true, ""},
      {"duplicate key refused", deck_json(slide_json(element_json(R"(,"x":5)"))), false,
       "duplicate field `x`"},
      {"missing h refused",
       deck_json(slide_json(R"({"id":"e1","kind":"card","text":"T","x":1,"y":2,"w":3})")), false,
       "missing field `h`"},
      {"missing notes refused",
       deck_json(R"({"id":"s1","title":"A","subtitle":"B","layout":"split","elements":[]})"), false,
       "missing field `notes`"},
      {"empty slides valid", deck_json(""), true, ""},
      {"trailing object refused", deck_json("") + "{}", false, "trailing characters"},
      {"trailing character refused", deck_json("") + " x", false, "trailing characters"},
      {"x as string refused",
       deck_json(slide_json(R"({"id":"e1","kind":"c","text":"T","x":"1","y":2,"w":3,"h":4})")),
       false, "invalid type: string"},
      // JSON has no infinity; a number too large for a double is refused.
      {"x beyond double refused",
       deck_json(slide_json(R"({"id":"e1","kind":"c","text":"T","x":1e400,"y":2,"w":3,"h":4})")),
       false, "number out of range"},
  };
  for (const auto& c : cases) {
    auto r = parse_pptx_presentation_json(c.body);
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? "" : r.error().text());
    if (c.ok) continue;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << c.name;
  }
}

TEST(PptxModelJson, FieldsReadAsTheTableSays) {
  auto r = parse_pptx_presentation_json(
      deck_json(slide_json(element_json(R"(,"font_size":18,"bg":null)"))));
  ASSERT_TRUE(r) << r.error();
  const auto& slide = r->slides.at(0);
  EXPECT_EQ(slide.transition, "fade");
  EXPECT_FALSE(slide.bg);
  const auto& e = slide.elements.at(0);
  EXPECT_EQ(e.font_size, 18u);
  EXPECT_FALSE(e.bg);
  EXPECT_FALSE(e.locked);
  EXPECT_EQ(e.x, 1.0);
  EXPECT_TRUE(r->passthrough_parts.empty());
  EXPECT_TRUE(r->passthrough_content_types.empty());
}

TEST(PptxModelJson, WritesSortedKeysNullsAndFloatForm) {
  PptxPresentation p;
  p.title = "D";
  p.author = "Me";
  p.engine = "x";
  PptxSlide s;
  s.id = "s1";
  PptxElement e;
  e.id = "e1";
  e.kind = "card";
  e.x = 12;
  e.y = 0.5;
  e.w = std::numeric_limits<double>::infinity();
  e.h = std::nan("");
  s.elements.push_back(e);
  p.slides.push_back(s);
  const std::string text = json::to_string(pptx_presentation_to_value(p));
  EXPECT_EQ(
      text,
      R"({"author":"Me","engine":"x","slide_height_emu":6858000,"slide_width_emu":12192000,)"
      R"("slides":[{"bg":null,"elements":[{"align":null,"animation":null,)"
      R"("animation_delay_ms":null,"bg":null,"chart_type":null,"color":null,"font_size":null,"group_id":null,)"
      R"("h":null,"id":"e1","image_url":null,"kind":"card","list_items":null,"locked":false,)"
      R"("shape_type":null,"subtext":null,"table_rows":null,"text":"","w":null,"x":12.0,"y":0.5}],)"
      R"("id":"s1","layout":"","notes":"","subtitle":"","title":"","transition":"fade"}],"title":"D"})");
  // The non-finite geometry cannot be read back.
  EXPECT_FALSE(parse_pptx_presentation_json(text));
}

TEST(PptxModelJson, RoundTripKeepsEveryField) {
  PptxPresentation p;
  p.title = "Deck";
  p.author = "A";
  p.engine = "e";
  p.passthrough_parts["ppt/theme/theme1.xml"] = "PGE+";
  p.passthrough_content_types = {R"(  <Default Extension="bin" ContentType="x/y"/>)"};
  PptxSlide s;
  s.id = "s";
  s.title = "t";
  s.subtitle = "u";
  s.layout = "title";
  s.notes = "n";
  s.transition = "zoom";
  s.bg = "#000000";
  PptxElement e;
  e.id = "e";
  e.kind = "table";
  e.text = "x";
  e.subtext = "y";
  e.x = 1.25;
  e.y = -3;
  e.w = 50;
  e.h = 10;
  e.color = "#FFFFFF";
  e.bg = "#111111";
  e.shape_type = "pill";
  e.image_url = "data:image/png;base64,AA==";
  e.font_size = 9;
  e.align = "center";
  e.table_rows = {{"a", "b"}, {"c"}};
  e.list_items = {{"i"}};
  e.chart_type = "line";
  e.animation = "fly";
  e.animation_delay_ms = 300;
  e.locked = true;
  e.group_id = "g";
  e.list_kind = "number";
  e.list_levels = {{0, 1}};
  s.elements.push_back(e);
  p.slides.push_back(s);
  auto back = parse_pptx_presentation_json(json::to_string(pptx_presentation_to_value(p)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
}

TEST(PptxModelJson, EmptyPassthroughIsLeftOut) {
  PptxPresentation p;
  const std::string text = json::to_string(pptx_presentation_to_value(p));
  EXPECT_EQ(
      text,
      R"({"author":"","engine":"","slide_height_emu":6858000,"slide_width_emu":12192000,"slides":[],"title":""})");
}

// Bodies written before decks kept their size read as the 16:9 default; a
// given size comes back; a side that no presentation program accepts is
// taken as the default where geometry is made of it.
TEST(PptxModelJson, SlideSizeDefaultsAndLimits) {
  auto old = parse_pptx_presentation_json(R"({"title":"t","author":"a","engine":"e","slides":[]})");
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->slide_width_emu, 12192000u);
  EXPECT_EQ(old->slide_height_emu, 6858000u);
  auto given = parse_pptx_presentation_json(
      R"({"title":"t","author":"a","engine":"e","slides":[],"slide_width_emu":9144000,"slide_height_emu":5143500})");
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->slide_width_emu, 9144000u);
  EXPECT_EQ(pptx_slide_size(*given).height_emu, 5143500.0);
  EXPECT_EQ(json::to_value(*given),
            json::to_value(*parse_pptx_presentation_json(json::to_json(*given))));
  struct Case {
    uint32_t w, h;
    double want_w, want_h;
  } cases[] = {{0, 5143500, 12192000, 6858000},
               {9144000, 914399, 12192000, 6858000},
               {51206401, 6858000, 12192000, 6858000},
               {914400, 51206400, 914400, 51206400}};
  for (const Case& c : cases) {
    PptxPresentation p;
    p.slide_width_emu = c.w;
    p.slide_height_emu = c.h;
    EXPECT_EQ(pptx_slide_size(p).width_emu, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(pptx_slide_size(p).height_emu, c.want_h) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace tavro::deck
