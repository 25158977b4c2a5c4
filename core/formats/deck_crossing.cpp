#include "core/formats/deck_crossing.h"

#include <algorithm>

#include "core/odp/odp.h"
#include "core/pptx/pptx.h"

namespace tavro::formats {

namespace {

// The readers name the pieces of a kept form by their format's prefix, and
// the shapes of a slide no element stands for by their tree's name (one
// piece per element they follow, "pptx.tree:el-3").
bool has_piece(const std::optional<KeptForm>& kept, std::string_view prefix) {
  if (!kept) return false;
  const auto it = kept->xml.lower_bound(prefix);
  return it != kept->xml.end() && it->first.starts_with(prefix);
}

bool has_tree(const std::optional<KeptForm>& kept, std::string_view tree) {
  if (!kept) return false;
  for (auto it = kept->xml.lower_bound(tree); it != kept->xml.end() && it->first.starts_with(tree);
       ++it) {
    const std::string_view rest = std::string_view(it->first).substr(tree.size());
    if ((rest.empty() || rest.starts_with(":")) && !it->second.empty()) return true;
  }
  return false;
}

std::string slide_list(const std::vector<size_t>& numbers) {
  std::string out = numbers.size() == 1 ? "nella diapositiva " : "nelle diapositive ";
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(numbers[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> deck_crossing_notes(const deck::PptxPresentation& deck, bool odp) {
  const std::string_view other = odp ? pptx::kPptxKeptPrefix : odf::kOdpKeptPrefix;
  const std::string_view other_tree = odp ? pptx::kPptxKeptTree : odf::kOdpKeptTree;
  std::vector<size_t> trees, looks;
  for (size_t i = 0; i < deck.slides.size(); ++i) {
    const deck::PptxSlide& slide = deck.slides[i];
    if (has_tree(slide.kept, other_tree)) trees.push_back(i + 1);
    if (std::ranges::any_of(slide.elements,
                            [&](const deck::PptxElement& e) { return has_piece(e.kept, other); }))
      looks.push_back(i + 1);
  }
  std::vector<std::string> out;
  if (!trees.empty())
    out.push_back(std::string(kDeckShapesLeftOutNote) + "le forme " + slide_list(trees) +
                  " che il modello non rappresenta sono lasciate fuori");
  if (!looks.empty())
    out.push_back(std::string(kDeckLookWrittenOtherwiseNote) + "le forme del file d'origine " +
                  slide_list(looks) +
                  " sono scritte come il modello le rappresenta, senza i caratteri e gli stili "
                  "propri del file");
  if (!odp && !has_piece(deck.kept, pptx::kPptxKeptPrefix)) {
    // The PPTX writer draws a master's texts, pictures, tables, charts and
    // slide number; only pictures of no picture data stay out.
    for (const deck::PptxMaster& master : deck.masters) {
      const bool used = std::ranges::any_of(
          deck.slides, [&](const deck::PptxSlide& s) { return s.master == master.name; });
      const bool pictures = std::ranges::any_of(master.elements, [](const deck::PptxElement& e) {
        return e.kind == "image" && !e.image_url;
      });
      if (!used || !pictures) continue;
      out.push_back(std::string(kDeckMasterPartsLeftOutNote) +
                    "le immagini senza dati dello schema \xC2\xAB" + master.name +
                    "\xC2\xBB sono lasciati fuori");
    }
  }
  return out;
}

}  // namespace tavro::formats
