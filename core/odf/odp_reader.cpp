#include "core/odf/odf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::odf {
namespace {

using pptx::PptxElement;
using pptx::PptxSlide;

constexpr double kDefaultX = 8, kDefaultY = 24, kDefaultW = 42, kDefaultH = 20;

// Centimetres as a percentage of the page extent; nothing for other units.
std::optional<double> percent_of(std::string_view value, double extent_cm) {
  std::string_view t = trim_white_space(value);
  while (t.ends_with("cm")) t = trim_white_space(t.substr(0, t.size() - 2));
  double number = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(number)) {
    return std::nullopt;
  }
  return std::clamp(number / extent_cm * 100, 0.0, 100.0);
}

class DeckReader {
 public:
  Result<std::vector<PptxSlide>> read(std::string_view content) {
    xml::Reader reader(content);
    for (;;) {
      auto e = reader.next();
      if (!e) {
        // Damage ends the walk where it stands; a limit is an error.
        if (e.error().find("limit") != std::string::npos) {
          return fail("Failed reading content.xml in .odp: " + e.error());
        }
        break;
      }
      if (e->kind == xml::EventKind::kEof) break;
      if (e->kind == xml::EventKind::kStart) {
        if (auto started = start(*e); !started) return fail(std::move(started.error()));
      } else if (e->kind == xml::EventKind::kEmpty) {
        if (auto spaced = empty(*e); !spaced) return fail(std::move(spaced.error()));
      } else if (e->kind == xml::EventKind::kEnd) {
        end(e->local_name());
      } else if (e->kind == xml::EventKind::kText && in_paragraph_) {
        if (!xml::needs_unescape(e->raw)) {
          buffer_.append(e->raw);
        } else {
          (void)xml::unescape_append(e->raw, buffer_);
        }
      }
    }
    return std::move(slides_);
  }

 private:
  Status start(const xml::Event& e) {
    const std::string_view name = e.local_name();
    if (!root_seen_) {
      root_seen_ = true;
      tavro_prefix_ = declared_prefix(e.raw, kTavroNamespace);
    }
    if (name == "page") {
      title_ = "Slide " + std::to_string(slides_.size() + 1);
      subtitle_.clear();
      notes_.clear();
      elements_.clear();
      auto it = e.attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (!*a || (*a)->local_name() != "name") continue;
        if (auto value = xml::unescape((*a)->raw_value)) title_ = std::move(*value);
        break;
      }
      in_page_ = true;
      in_notes_ = false;
    } else if (name == "notes") {
      if (in_page_) in_notes_ = true;
    } else if (name == "frame" || name == "custom-shape") {
      // Text boxes converted from other formats are custom shapes.
      if (in_page_ && !in_notes_) start_frame(e);
    } else if (name == "p") {
      if (in_page_) {
        buffer_.clear();
        in_paragraph_ = true;
      }
    }
    return {};
  }

  // Spaces, tabs and line breaks inside a paragraph keep their text.
  Status empty(const xml::Event& e) {
    if (!in_paragraph_) return {};
    const std::string_view name = e.local_name();
    if (name == "tab") {
      buffer_ += '\t';
    } else if (name == "line-break") {
      buffer_ += '\n';
    } else if (name == "s") {
      uint64_t count = 1;
      auto it = e.attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (!*a || (*a)->local_name() != "c") continue;
        const std::string_view v = (*a)->raw_value;
        uint64_t parsed = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
        if (ec == std::errc() && end == v.data() + v.size()) count = std::max<uint64_t>(parsed, 1);
      }
      if (count > kMaxOdtSpaceRepeat) {
        return fail("Failed reading content.xml in .odp: a space element repeats " +
                    std::to_string(count) + " times, more than " +
                    std::to_string(kMaxOdtSpaceRepeat) + " (limit kMaxOdtSpaceRepeat)");
      }
      buffer_.append(count, ' ');
    }
    return {};
  }

  void start_frame(const xml::Event& e) {
    frame_ = PptxElement{};
    frame_.id = "el-" + std::to_string(elements_.size() + 1);
    frame_.kind = "card";
    frame_.x = kDefaultX;
    frame_.y = kDefaultY;
    frame_.w = kDefaultW;
    frame_.h = kDefaultH;
    paragraphs_.clear();
    title_frame_ = false;
    auto it = e.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      auto value = xml::unescape((*a)->raw_value);
      if (!value) continue;
      const std::string_view local = (*a)->local_name();
      const std::string_view prefix = xml::prefix((*a)->qname);
      if (tavro_prefix_ && prefix == *tavro_prefix_ && local == "kind") {
        frame_.kind = std::move(*value);
      } else if (prefix.empty() && local == "tavro-kind") {
        frame_.kind = std::move(*value);  // written before the attribute had a namespace
      } else if (local == "x") {
        if (auto v = percent_of(*value, kOdpPageWidthCm)) frame_.x = *v;
      } else if (local == "y") {
        if (auto v = percent_of(*value, kOdpPageHeightCm)) frame_.y = *v;
      } else if (local == "width") {
        if (auto v = percent_of(*value, kOdpPageWidthCm)) frame_.w = *v;
      } else if (local == "height") {
        if (auto v = percent_of(*value, kOdpPageHeightCm)) frame_.h = *v;
      } else if (local == "name") {
        if (value->starts_with("tavro-title-")) {
          title_frame_ = true;
        } else {
          frame_.id = std::move(*value);
        }
      } else if (local == "class") {
        if (*value == "title") title_frame_ = true;
      }
    }
    in_frame_ = true;
  }

  void end(std::string_view name) {
    if (name == "p") {
      if (!in_paragraph_) return;
      in_paragraph_ = false;
      const std::string_view text = trim_white_space(buffer_);
      if (text.empty()) return;
      if (in_notes_) {
        if (!notes_.empty()) notes_ += ' ';
        notes_ += text;
      } else if (in_frame_) {
        paragraphs_.emplace_back(text);
      }
    } else if (name == "frame" || name == "custom-shape") {
      if (!in_frame_ || in_notes_) return;
      in_frame_ = false;
      end_frame();
    } else if (name == "notes") {
      in_notes_ = false;
    } else if (name == "page") {
      if (!in_page_) return;
      PptxSlide slide;
      slide.id = "slide-" + std::to_string(slides_.size() + 1);
      slide.title = std::move(title_);
      slide.subtitle = std::move(subtitle_);
      slide.notes = std::move(notes_);
      slide.layout = "metrics";
      slide.transition = "fade";
      slide.elements = std::move(elements_);
      slides_.push_back(std::move(slide));
      title_.clear();
      subtitle_.clear();
      notes_.clear();
      elements_.clear();
      in_page_ = false;
      in_frame_ = false;
    }
  }

  void end_frame() {
    if (paragraphs_.empty()) return;
    if (title_frame_) {
      title_ = paragraphs_[0];
      if (paragraphs_.size() > 1) subtitle_ = paragraphs_[1];
      return;
    }
    frame_.text = paragraphs_[0];
    if (paragraphs_.size() == 2) frame_.subtext = paragraphs_[1];
    if (paragraphs_.size() >= 3) {
      std::vector<std::string> items;
      for (size_t i = 1; i < paragraphs_.size(); ++i) {
        std::string_view item = paragraphs_[i];
        while (item.starts_with("- ")) item.remove_prefix(2);
        items.emplace_back(item);
      }
      frame_.list_items = std::move(items);
    }
    elements_.push_back(std::move(frame_));
  }

  std::vector<PptxSlide> slides_;
  bool root_seen_ = false;
  std::optional<std::string> tavro_prefix_;
  bool in_page_ = false, in_notes_ = false, in_frame_ = false, in_paragraph_ = false;
  bool title_frame_ = false;
  std::string title_, subtitle_, notes_;
  std::vector<PptxElement> elements_;
  PptxElement frame_;
  std::vector<std::string> paragraphs_;
  std::string buffer_;
};

}  // namespace

Result<pptx::PptxPresentation> parse_odp_bytes(std::string_view bytes, std::string_view filename) {
  auto package = open_odf_package(bytes, "odp");
  if (!package) return fail(std::move(package.error()));
  DeckReader reader;
  auto slides = reader.read(package->content_xml);
  if (!slides) return fail(std::move(slides.error()));
  pptx::PptxPresentation presentation;
  presentation.title = package->meta.title.value_or(std::string(filename));
  presentation.author = package->meta.creator.value_or(std::string(kDefaultAuthor));
  presentation.slides = std::move(*slides);
  presentation.engine = kOdpEngineLabel;
  return presentation;
}

}  // namespace tavro::odf
