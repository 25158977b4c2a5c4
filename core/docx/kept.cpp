/*
 * Carries markup the model does not cover from a document as read into the one written from it.
 * Digests of modelled fields, stored beside that markup, tell whether a shown paragraph or picture
 * is still as read, and edited text goes back into the existing runs by replacing only the stretch
 * that changed. Kept elements are then fitted to the new package: modelled properties exchanged,
 * ids renumbered, text box paragraphs replaced. KeptRelationships holds the state of that step;
 * its answers are remembered, so its header and footer flags have to be set before ids are mapped.
 */
#include "core/docx/kept.h"

#include <algorithm>
#include <array>

#include "core/docx/body_reader.h"
#include "core/docx/docx.h"
#include "core/package/package.h"
#include "core/util/base64.h"
#include "core/util/changed_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::docx {

namespace {

// The children of each properties element in the order the schema gives.
constexpr std::array<std::string_view, 36> kParagraphOrder = {"pStyle",
                                                              "keepNext",
                                                              "keepLines",
                                                              "pageBreakBefore",
                                                              "framePr",
                                                              "widowControl",
                                                              "numPr",
                                                              "suppressLineNumbers",
                                                              "pBdr",
                                                              "shd",
                                                              "tabs",
                                                              "suppressAutoHyphens",
                                                              "kinsoku",
                                                              "wordWrap",
                                                              "overflowPunct",
                                                              "topLinePunct",
                                                              "autoSpaceDE",
                                                              "autoSpaceDN",
                                                              "bidi",
                                                              "adjustRightInd",
                                                              "snapToGrid",
                                                              "spacing",
                                                              "ind",
                                                              "contextualSpacing",
                                                              "mirrorIndents",
                                                              "suppressOverlap",
                                                              "jc",
                                                              "textDirection",
                                                              "textAlignment",
                                                              "textboxTightWrap",
                                                              "outlineLvl",
                                                              "divId",
                                                              "cnfStyle",
                                                              "rPr",
                                                              "sectPr",
                                                              "pPrChange"};
constexpr std::array<std::string_view, 40> kRunOrder = {"rStyle",
                                                        "rFonts",
                                                        "b",
                                                        "bCs",
                                                        "i",
                                                        "iCs",
                                                        "caps",
                                                        "smallCaps",
                                                        "strike",
                                                        "dstrike",
                                                        "outline",
                                                        "shadow",
                                                        "emboss",
                                                        "imprint",
                                                        "noProof",
                                                        "snapToGrid",
                                                        "vanish",
                                                        "webHidden",
                                                        "color",
                                                        "spacing",
                                                        "w",
                                                        "kern",
                                                        "position",
                                                        "sz",
                                                        "szCs",
                                                        "highlight",
                                                        "u",
                                                        "effect",
                                                        "bdr",
                                                        "shd",
                                                        "fitText",
                                                        "vertAlign",
                                                        "rtl",
                                                        "cs",
                                                        "em",
                                                        "lang",
                                                        "eastAsianLayout",
                                                        "specVanish",
                                                        "oMath",
                                                        "rPrChange"};
// The last slot is empty and names no element; rank_in passes over it.
constexpr std::array<std::string_view, 23> kSectionOrder = {"headerReference",
                                                            "footerReference",
                                                            "footnotePr",
                                                            "endnotePr",
                                                            "type",
                                                            "pgSz",
                                                            "pgMar",
                                                            "paperSrc",
                                                            "pgBorders",
                                                            "lnNumType",
                                                            "pgNumType",
                                                            "cols",
                                                            "formProt",
                                                            "vAlign",
                                                            "noEndnote",
                                                            "titlePg",
                                                            "textDirection",
                                                            "bidi",
                                                            "rtlGutter",
                                                            "docGrid",
                                                            "printerSettings",
                                                            "sectPrChange",
                                                            ""};

constexpr std::array<std::string_view, 18> kCellOrder = {
    "cnfStyle", "tcW",     "gridSpan", "hMerge",        "vMerge",    "tcBorders",
    "shd",      "noWrap",  "tcMar",    "textDirection", "tcFitText", "vAlign",
    "hideMark", "headers", "cellIns",  "cellDel",       "cellMerge", "tcPrChange"};

// The index in the table is the sort key splice_properties uses, so reordering a table reorders
// the written children.
template <size_t N>
std::optional<size_t> rank_in(const std::array<std::string_view, N>& order, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (!order[i].empty() && order[i] == name) return i;
  }
  return std::nullopt;
}

// An element without a table, or a child its table lacks, has no rank; splice_properties then
// places the child by its neighbours.
std::optional<size_t> schema_rank(std::string_view element, std::string_view child) {
  if (element == "pPr") return rank_in(kParagraphOrder, child);
  if (element == "rPr") return rank_in(kRunOrder, child);
  if (element == "sectPr") return rank_in(kSectionOrder, child);
  if (element == "tcPr") return rank_in(kCellOrder, child);
  return std::nullopt;
}

// A relationship target as the entry name it names, from the main document.
std::string entry_of(std::string_view target) {
  if (target.starts_with('/')) {
    while (target.starts_with('/')) target.remove_prefix(1);
    return std::string(target);
  }
  // Relative targets start from the main document's folder: "media/a.png" becomes
  // "word/media/a.png", while "../customXml/item1.xml" takes "word" off the base and becomes
  // "customXml/item1.xml". Further "../" steps leave the base empty.
  std::string base = "word";
  while (target.starts_with("../")) {
    target.remove_prefix(3);
    const size_t slash = base.rfind('/');
    base = slash == std::string::npos ? std::string() : base.substr(0, slash);
  }
  while (target.starts_with("./")) target.remove_prefix(2);
  return base.empty() ? std::string(target) : base + "/" + std::string(target);
}

// Relationship types are compared by their last step, so ".../relationships/header" counts as
// "header" whatever namespace stands before it.
std::string_view last_step(std::string_view type) {
  const size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

}  // namespace

std::string relationship_entry(std::string_view target) { return entry_of(target); }

namespace {

std::string drawn_fields(const document::DocxParagraph& p) {
  std::string out = document::paragraph_fields(p);
  for (const document::DocxRun& run : p.runs) {
    out += '|';
    // The length before the text keeps neighbouring fields apart: "ab" is written as "2:ab", so
    // text moved from one run to the next changes the result even where the joined words are the
    // same.
    out += std::to_string(run.text.size()) + ":" + run.text;
    out += document::run_format_fields(run);
    out += run.link_url.value_or("") + ";" + run.revision.value_or("") + ";";
  }
  return out;
}

}  // namespace

// Call this once the paragraph's fields and runs are final: the digest covers text, formats, links
// and revisions, and a later change to one of them makes drawn_as_read answer false. A second call
// replaces the earlier note.
void note_drawn(document::DocxParagraph& p) {
  if (!p.kept) p.kept = KeptForm{};
  p.kept->xml[std::string(kInDrawing)] = kept_digest(drawn_fields(p));
}

bool drawn_as_read(const document::DocxParagraph& p) {
  const std::string* digest = kept_xml(p.kept, kInDrawing);
  // A paragraph that was never noted has no digest and so does not count as drawn.
  return digest && *digest == kept_digest(drawn_fields(p));
}

void note_drawn(document::DocxImage& image) {
  if (!image.kept) image.kept = KeptForm{};
  image.kept->xml[std::string(kInDrawing)] = kept_digest(document::image_fields(image));
}

// Takes back what note_drawn added. A kept form left with neither markup nor digest is removed
// altogether, so the image does not look as if it still held something.
void forget_drawn(document::DocxImage& image) {
  if (!image.kept) return;
  image.kept->xml.erase(std::string(kInDrawing));
  if (image.kept->xml.empty() && image.kept->digest.empty()) image.kept.reset();
}

bool drawn_as_read(const document::DocxImage& image) {
  const std::string* digest = kept_xml(image.kept, kInDrawing);
  return digest && *digest == kept_digest(document::image_fields(image));
}

document::DocxRun picture_run(document::DocxImage& image, std::string drawing) {
  return picture_run(std::span(&image, 1), std::move(drawing));
}

// The run has no text of its own; it holds the drawing's markup and, under kPictureOfRun, the
// images' digests joined by spaces in their order. These are the same digests the images carry,
// which is what ties a run to its pictures.
document::DocxRun picture_run(std::span<document::DocxImage> images, std::string drawing) {
  std::string digests;
  for (document::DocxImage& image : images) {
    note_drawn(image);
    if (!digests.empty()) digests += ' ';
    // The pointer can be followed without a test because note_drawn has just stored this entry.
    digests += *kept_xml(image.kept, kInDrawing);
  }
  document::DocxRun run;
  run.kept =
      KeptForm{{}, {{"w:r", std::move(drawing)}, {std::string(kPictureOfRun), std::move(digests)}}};
  return run;
}

// The spaces between the numbers keep cells apart: row 1, column 12 ends in "1 12 0" and row 11,
// column 2 in "11 2 0".
std::string cell_run_key(size_t row, size_t col, size_t k) {
  return std::string(kCellRun) + " " + std::to_string(row) + " " + std::to_string(col) + " " +
         std::to_string(k);
}

void add_cell_run(document::DocxTable& table, size_t row, size_t col,
                  const document::DocxRun& run) {
  const std::string* mark = kept_xml(run.kept, "w:r");
  // A run without kept markup has nothing to place in the cell, and the table is left untouched.
  if (!mark) return;
  if (!table.kept) table.kept = KeptForm{};
  // The first free number is taken, so several runs of one cell are numbered 0, 1, 2 in the order
  // of the calls.
  size_t k = 0;
  while (table.kept->xml.contains(cell_run_key(row, col, k))) ++k;
  const std::string key = cell_run_key(row, col, k);
  table.kept->xml[key] = *mark;
  if (const std::string* pictures = kept_xml(run.kept, kPictureOfRun))
    table.kept->xml[key + " picture"] = *pictures;
}

// Unlike drawn_fields, this also takes in each run's kept "w:r" markup, so two runs with equal
// text and format but different markup give different results. The closing '|' marks where a run
// ends.
std::string field_runs_fields(std::span<const document::DocxRun> runs) {
  std::string out;
  for (const document::DocxRun& run : runs) {
    out += std::to_string(run.text.size()) + ":" + run.text;
    out += document::run_format_fields(run);
    out += run.link_url.value_or("") + ";" + run.revision.value_or("") + ";";
    if (const std::string* mark = kept_xml(run.kept, "w:r")) out += *mark;
    out += '|';
  }
  return out;
}

namespace {

// `texts` with the stretch [a, cut_end) of their joined text replaced by
// `inserted` within the text the stretch begins in: the one holding its
// first character, or the one it follows.
bool replace_stretch(std::vector<std::string>& texts, size_t a, size_t cut_end,
                     std::string_view inserted) {
  std::optional<size_t> target;
  size_t pos = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const size_t len = texts[i].size();
    // Empty texts take no part: they are never chosen to receive the new text, and they remain
    // empty below.
    if (len == 0) continue;
    if (a >= pos && a <= pos + len) {
      // A text that ends exactly at `a` is only a provisional choice, and the next non-empty one
      // takes over. With "ab" and "cd", a = 2 picks "cd", while a = 4 stays with "cd" because
      // nothing follows.
      target = i;
      if (a < pos + len) break;
    }
    pos += len;
  }
  // No text can take the insertion, as when all of them are empty; nothing has been changed yet.
  if (!target) return false;
  pos = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string& text = texts[i];
    const size_t len = text.size();
    if (len == 0) continue;
    // Each text loses only its own share of the stretch. With "Hello " and "world", a = 3, cut_end
    // = 8 and "p!" inserted, the first becomes "Help!" and the second "rld".
    const size_t from = std::clamp(a, pos, pos + len), to = std::clamp(cut_end, pos, pos + len);
    std::string changed = text.substr(0, from - pos);
    if (i == *target) changed += inserted;
    changed += text.substr(to - pos);
    // `pos` moves on by the old length, since `a` and `cut_end` count in the joined text as it was
    // before this pass.
    pos += len;
    text = std::move(changed);
  }
  return true;
}

}  // namespace

// `before` has to be the joined `texts`, as the offsets found in it are used on them directly.
// `marks` are indexes of texts behind which something stands that must not be passed over. On
// false, `texts` may already be partly changed, so callers should hand in a copy.
bool replace_changed_texts(std::vector<std::string>& texts, std::string_view before,
                           std::string_view after, std::span<const size_t> marks) {
  const ChangedStretch stretch = changed_stretch(before, after);
  const size_t a = stretch.begin, cut_end = stretch.before_end;
  const std::string_view inserted = after.substr(a, stretch.after_end - a);
  // The stretch cut where a mark inside it stands: each piece of the new
  // text as far from the stretch's start as the mark was (its end where the
  // new text is shorter), on a character's first byte.
  std::vector<std::pair<size_t, size_t>> cuts;  // (offset read, offset in `inserted`)
  for (size_t m : marks) {
    if (m >= texts.size()) continue;
    size_t at = 0;
    // The mark's offset is the length of the texts up to and including its own.
    for (size_t i = 0; i <= m; ++i) at += texts[i].size();
    // A mark on either edge of the stretch, or outside it, needs no cut, because no replaced text
    // crosses it.
    if (at <= a || at >= cut_end) continue;
    cuts.emplace_back(at, place_in_changed_text(before, after, at) - a);
  }
  std::sort(cuts.begin(), cuts.end());
  // Two marks at the same offset, such as notes standing next to each other, give one cut.
  cuts.erase(std::unique(cuts.begin(), cuts.end(),
                         [](const auto& x, const auto& y) { return x.first == y.first; }),
             cuts.end());
  // From the last piece back, so that the offsets of those before hold.
  size_t end = cut_end, put_end = inserted.size();
  // Take "abc", an empty marked text and "def", rewritten as "uvwxyz" with the cut at 3 in both:
  // "xyz" replaces "def" first, then "uvw" replaces "abc". Without the cut the first text would
  // take all six letters and the mark would end up behind them.
  for (size_t k = cuts.size(); k-- > 0;) {
    const auto [at, put] = cuts[k];
    // A piece may not start past the end left for it; where the new text is too short the piece is
    // empty, and no letter is written twice.
    const size_t from = std::min(put, put_end);
    if (!replace_stretch(texts, at, end, inserted.substr(from, put_end - from))) return false;
    end = at;
    put_end = from;
  }
  return replace_stretch(texts, a, end, inserted.substr(0, put_end));
}

// Works on copies of the texts, so `runs` is unchanged when the answer is false.
bool replace_changed_stretch(std::vector<document::DocxRun>& runs, std::string_view before,
                             std::string_view after) {
  std::vector<std::string> texts;
  std::vector<size_t> marks;  // the runs a note's mark stands after
  for (size_t r = 0; r < runs.size(); ++r) {
    texts.push_back(runs[r].text);
    // Only a run without text is searched for a note reference in its markup; runs with text are
    // recognised by their footnotes alone.
    const std::string* held = runs[r].text.empty() ? kept_xml(runs[r].kept, "w:r") : nullptr;
    if (!document::footnotes_after(runs[r]).empty() ||
        (held && (held->find("endnoteReference") != std::string::npos ||
                  held->find("footnoteReference") != std::string::npos)))
      marks.push_back(r);
  }
  if (!replace_changed_texts(texts, before, after, marks)) return false;
  size_t kept = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    // Emptied by the change: left out, unless it marks where a comment or a
    // footnote stands, which stay at the place the stretch took.
    if (texts[r].empty() && !runs[r].text.empty() && runs[r].comment_ids.empty() &&
        document::footnotes_after(runs[r]).empty())
      continue;
    // Runs that were already empty before the change, such as those holding a drawing, get here
    // too and are kept.
    runs[r].text = std::move(texts[r]);
    // Runs close up over those left out, keeping their order; the test avoids moving a run onto
    // itself.
    if (kept != r) runs[kept] = std::move(runs[r]);
    ++kept;
  }
  runs.resize(kept);
  return true;
}

// Prefix and namespace must both match. "w" bound to another namespace gives false, since markup
// using it would change its meaning inside the written document.
bool bound_in_our_document(std::string_view prefix, std::string_view uri) {
  return (prefix == "w" && uri == kNsMain) || (prefix == "r" && uri == kNsRelationships) ||
         (prefix == "wp" && uri == kNsDrawing) ||
         (prefix == "mc" && uri == xml::kMarkupCompatibilityNamespace);
}

// Kept text counts only if it is exactly one element of the expected name, because callers put it
// into the output whole and a stray tag would break the part around it. "w:rPr" is checked as
// "rPr".
const std::string* kept_element(const std::optional<KeptForm>& kept, std::string_view name) {
  const std::string* xml = kept_xml(kept, name);
  return xml && xml::is_one_element(*xml, xml::local_name(name)) ? xml : nullptr;
}

// The modelled fields are tested first: kept markup whose fields no longer agree with the model is
// not handed out, however well formed it is.
const std::string* holding_kept(const std::optional<KeptForm>& kept, std::string_view name,
                                std::string_view modelled) {
  if (!kept_form_holds(kept, modelled)) return nullptr;
  return kept_element(kept, name);
}

// Builds the element from the kept children the model does not cover and the writer's own, in
// schema order. Kept children named in `modelled` are left out, otherwise an old value would stand
// beside the new one. Gives nothing when `kept` cannot be split into children.
std::optional<std::string> splice_properties(std::string_view element, std::string_view kept,
                                             const std::set<std::string_view>& modelled,
                                             const std::vector<OwnChild>& ours) {
  auto split = xml::element_children(kept);
  if (!split) return std::nullopt;
  std::string open(split->open);
  std::string close(split->close);
  if (close.empty()) {
    // <w:rPr/>: its name between '<' and the first space, slash or '>'.
    const size_t end = open.find_first_of(" \t\r\n/>", 1);
    close = "</" + open.substr(1, end - 1) + ">";
    // "<w:rPr/>" becomes "<w:rPr>" with "</w:rPr>" as its close. The last slash is the one to
    // remove, since attribute values before it, such as namespace names, may hold slashes too.
    open.erase(open.rfind('/'), 1);
  }
  struct Placed {
    size_t rank;
    size_t order;
    std::string_view text;
  };
  std::vector<Placed> placed;
  size_t rank = 0;
  for (const auto& child : split->children) {
    if (modelled.contains(child.local_name)) continue;
    // A child the table lacks keeps the rank of the last known one before it and so stays behind
    // that neighbour; before any known child the rank is 0.
    if (auto r = schema_rank(element, child.local_name)) rank = *r;
    placed.push_back({rank, placed.size(), child.text});
  }
  for (const OwnChild& child : ours) {
    placed.push_back(
        {schema_rank(element, child.local_name).value_or(rank), placed.size(), child.text});
  }
  // The sort must be stable, as equal ranks rely on the order of insertion, kept children before
  // ours. For "rPr", a kept "lang" has rank 35 and our "b" rank 2, so "b" is written first
  // although it was added later.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.rank < b.rank; });
  std::string out = open;
  for (const Placed& p : placed) out += p.text;
  out += close;
  return out;
}

// A relationships part that is absent or does not decode leaves the table empty, and ids then map
// to nothing.
KeptRelationships::KeptRelationships(const document::DocxPassthroughParts& parts,
                                     const std::set<std::string, std::less<>>& written)
    : parts_(parts), written_(written) {
  auto it = parts.find(kDocumentRelsPart);
  if (it == parts.end()) return;
  auto text = base64_decode(trim_white_space(it->second));
  if (!text) return;
  xml::Reader reader(*text);
  for (;;) {
    auto e = reader.next();
    // Reading stops at the first XML error, and the relationships found up to there stay usable.
    if (!e || e->kind == xml::EventKind::kEof) break;
    if ((e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) ||
        e->local_name() != "Relationship") {
      continue;
    }
    auto id = xml::resolved_attribute(*e, "Id");
    auto type = xml::resolved_attribute(*e, "Type");
    auto target = xml::resolved_attribute(*e, "Target");
    if (!id || !type || !target || id->empty()) continue;
    // A repeated id replaces the earlier entry.
    rels_[*id] = {*type, *target, xml::resolved_attribute(*e, "TargetMode").value_or("")};
  }
}

// An external target lies outside the package and therefore has no entry name.
std::optional<std::string> KeptRelationships::target_entry(std::string_view id) const {
  auto it = rels_.find(id);
  if (it == rels_.end() || it->second.mode == "External") return std::nullopt;
  return entry_of(it->second.target);
}

// An internal relationship is carried over only if its part is among the passthrough parts and its
// name is not in `written_`. Otherwise it would point at nothing, or at a part with other content.
bool KeptRelationships::travels(const Rel& rel) const {
  if (rel.mode == "External") return true;
  const std::string entry = entry_of(rel.target);
  return parts_.contains(entry) && !written_.contains(entry);
}

std::optional<std::string> KeptRelationships::add(const Rel& rel) {
  // Relationships alike in type, target and mode share one id, so two old ids for the same part
  // become a single line.
  const std::string key = rel.type + "|" + rel.target + "|" + rel.mode;
  if (auto it = made_.find(key); it != made_.end()) return it->second;
  // Entries are never taken out of `made_` here, so its size gives a fresh number: the first id is
  // "rIdKept1", the next "rIdKept2".
  const std::string id = "rIdKept" + std::to_string(made_.size() + 1);
  made_.emplace(key, id);
  lines_ +=
      "  " + package::relationship_element(id, rel.type, rel.target, rel.mode == "External") + "\n";
  return id;
}

// Turns an id of the document as read into one valid in the package being written, or nothing when
// its target does not come along. Callers then drop the reference or the attribute.
std::optional<std::string> KeptRelationships::map(std::string_view id) {
  if (auto it = mapped_.find(id); it != mapped_.end()) return it->second;
  std::optional<std::string> ours;
  if (auto it = rels_.find(id); it != rels_.end()) {
    const Rel& rel = it->second;
    const std::string_view type = last_step(rel.type);
    const std::string entry = entry_of(rel.target);
    // These two entry names have fixed ids of their own and are used only when the matching flag
    // is set. Other headers and footers, such as "word/header2.xml", go the usual way through
    // travels().
    if (type == "header" && entry == "word/header1.xml") {
      if (header) ours = "rId3";
    } else if (type == "footer" && entry == "word/footer1.xml") {
      if (footer) ours = "rId4";
    } else if (travels(rel)) {
      ours = add(rel);
    }
  }
  // A missing answer is stored as well, so asking again for the same id gives the same result.
  mapped_.emplace(std::string(id), ours);
  return ours;
}

// Adds the relationships of parts that belong to the document as a whole and are found by type, so
// that no mapped id would bring them in. One that was mapped before is not written twice, because
// add() returns its existing id.
void KeptRelationships::add_document_parts() {
  static constexpr std::string_view kDocumentParts[] = {
      "settings",  "webSettings",      "fontTable", "theme",
      "customXml", "glossaryDocument", "people",    "endnotes"};
  for (const auto& [id, rel] : rels_) {
    const std::string_view type = last_step(rel.type);
    if (std::find(std::begin(kDocumentParts), std::end(kDocumentParts), type) ==
        std::end(kDocumentParts)) {
      continue;
    }
    if (rel.mode != "External" && travels(rel)) add(rel);
  }
}

std::string rewrite_kept(std::string_view element, const KeptIds& ids) {
  // The prefixes of the relationships namespace: ours ("r") unless the
  // element binds it otherwise, and any it binds itself.
  std::set<std::string, std::less<>> rel_prefixes = {"r"};
  {
    xml::Reader reader(element);
    auto first = reader.next();
    if (first && (first->kind == xml::EventKind::kStart || first->kind == xml::EventKind::kEmpty)) {
      xml::NamespaceScope scope;
      scope.enter(*first, 0);
      // With "r" bound to something else, attributes under it are not relationship ids and must
      // stay as they are.
      if (auto r = scope.uri("r"); r && *r != kNsRelationships) rel_prefixes.erase("r");
      auto it = first->attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (!*a || !(*a)->qname.starts_with("xmlns:")) continue;
        if (xml::unescape((*a)->raw_value).value_or("") == kNsRelationships)
          rel_prefixes.emplace((*a)->qname.substr(6));
      }
    }
  }
  // Both counters live outside the callback and run on over the whole element, so the lists in
  // `ids` have to follow the order of the tags.
  size_t pictures_taken = 0, drawings_taken = 0;
  return xml::rewrite_tags(element, [&](const xml::Event& e) {
    xml::TagChange change;
    const std::string_view local = e.local_name();
    const bool reference = local == "headerReference" || local == "footerReference";
    const bool comment =
        local == "commentRangeStart" || local == "commentRangeEnd" || local == "commentReference";
    const bool footnote = local == "footnoteReference";
    const bool blip = local == "blip";
    auto it = e.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      // Attributes that cannot be read or unescaped are passed over and get no change.
      if (!*a) continue;
      const std::string_view qname = (*a)->qname;
      const std::string_view p = xml::prefix(qname);
      auto value = xml::unescape((*a)->raw_value);
      if (!value) continue;
      if (rel_prefixes.contains(p) && !p.empty()) {
        std::optional<std::string> ours;
        // The first embedded picture takes pictures[0], the second pictures[1]; once the list is
        // used up, further ones are mapped like other relationship ids.
        if (blip && (*a)->local_name() == "embed" && pictures_taken < ids.pictures.size()) {
          ours = ids.pictures[pictures_taken++];
        } else if (ids.relationships) {
          ours = ids.relationships->map(*value);
        }
        // A header or footer reference is useless without its part, so the whole tag goes. Other
        // tags stay and only this attribute is given no value, rather than an id that means
        // something else in the new package.
        if (!ours && reference) {
          change.drop = true;
          return change;
        }
        change.attributes.emplace_back(
            qname, ours ? std::optional<std::string>(xml::escape(*ours)) : std::nullopt);
      } else if ((comment || footnote) && (*a)->local_name() == "id") {
        const auto* table = comment ? ids.comments : ids.footnotes;
        // Footnotes are looked up with a prefix, so note 3 has the key "fn-3", while comments use
        // their bare id.
        const std::string key = footnote ? "fn-" + *value : *value;
        std::optional<uint64_t> number;
        if (table) {
          if (auto n = table->find(key); n != table->end()) number = n->second;
        }
        // A mark whose comment or footnote has no number in the table would refer to nothing in
        // the written package, so it is dropped.
        if (!number) {
          change.drop = true;
          return change;
        }
        change.attributes.emplace_back(qname, std::to_string(*number));
      } else if (local == "docPr" && (*a)->local_name() == "id" &&
                 drawings_taken < ids.drawing_ids.size()) {
        // Drawing ids come from the caller in order of appearance; drawings beyond the list keep
        // the id they have.
        change.attributes.emplace_back(qname, std::to_string(ids.drawing_ids[drawings_taken++]));
      }
    }
    return change;
  });
}

// Replaces paragraphs directly inside the run's text boxes, keyed by their ordinal counted from 0.
// A key with a text puts that text in the paragraph's place; a key without one empties the
// paragraph but keeps its properties. If the run does not parse, it is returned unchanged.
std::string into_text_boxes(std::string_view run,
                            const std::map<size_t, std::optional<std::string>>& paragraphs) {
  if (paragraphs.empty()) return std::string(run);
  xml::Reader reader(run);
  std::string out;
  size_t copied = 0;
  size_t choice = 0;              // box paragraphs met outside fallbacks
  std::vector<size_t> bases;      // `choice` where each open alternate content began
  std::vector<size_t> fallbacks;  // the count of each open fallback
  size_t boxes = 0;               // text box contents open
  for (;;) {
    auto e = reader.next();
    if (!e) return std::string(run);
    if (e->kind == xml::EventKind::kEof) break;
    const std::string_view local = e->local_name();
    if (e->kind == xml::EventKind::kEnd) {
      if (local == "txbxContent" && boxes > 0) --boxes;
      if (local == "Fallback" && !fallbacks.empty()) fallbacks.pop_back();
      if (local == "AlternateContent" && !bases.empty()) bases.pop_back();
      continue;
    }
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const bool start = e->kind == xml::EventKind::kStart;
    if (start && local == "AlternateContent") bases.push_back(choice);
    // A fallback repeats the boxes of its choice, so its count restarts where the alternate
    // content began. If the choice held paragraphs 0 and 1, the fallback's are 0 and 1 again, and
    // both copies receive the same new text.
    if (start && local == "Fallback") fallbacks.push_back(bases.empty() ? choice : bases.back());
    if (start && local == "txbxContent") ++boxes;
    const auto& open = reader.open_elements();
    // A start tag is already on the stack of open elements and an empty one is not, hence the
    // different offsets. The value may wrap on a short stack, so the size test below has to come
    // before the index is used.
    const size_t parent = start ? open.size() - 2 : open.size() - 1;
    if (local != "p" || boxes != 1 || open.size() < 2 ||
        xml::local_name(open[parent]) != "txbxContent") {
      continue;
    }
    // The ordinal advances before the lookup, so paragraphs without a replacement are counted as
    // well.
    const size_t ordinal = fallbacks.empty() ? choice++ : fallbacks.back()++;
    auto it = paragraphs.find(ordinal);
    if (it == paragraphs.end()) continue;
    const size_t begin = e->offset;
    const size_t open_end = reader.offset();
    std::string_view properties;
    // Reads on to the end of this paragraph. Boxes nested inside it are consumed here and never
    // reach the counters above.
    while (start && reader.depth() > parent + 1) {
      auto inner = reader.next();
      if (!inner || inner->kind == xml::EventKind::kEof) return std::string(run);
      // `parent` is an index, so the paragraph's own content lies at depth parent + 2 and an
      // opened child at parent + 3. Only a "pPr" that is a direct child is taken, not one from a
      // nested box.
      if (inner->kind == xml::EventKind::kStart && reader.depth() == parent + 3 &&
          inner->local_name() == "pPr" && properties.empty()) {
        const size_t at = inner->offset;
        while (reader.depth() > parent + 2) {
          auto deeper = reader.next();
          if (!deeper || deeper->kind == xml::EventKind::kEof) return std::string(run);
        }
        properties = run.substr(at, reader.offset() - at);
      } else if (inner->kind == xml::EventKind::kEmpty && reader.depth() == parent + 2 &&
                 inner->local_name() == "pPr" && properties.empty()) {
        properties = run.substr(inner->offset, reader.offset() - inner->offset);
      }
    }
    out.append(run.substr(copied, begin - copied));
    if (it->second) {
      out += *it->second;
    } else if (start) {
      // An emptied paragraph keeps its start tag and properties, closed under the same qualified
      // name, so its style and spacing survive without its runs.
      out.append(run.substr(begin, open_end - begin));
      out.append(properties);
      out += "</" + std::string(e->qname) + ">";
    } else {
      out.append(run.substr(begin, reader.offset() - begin));
    }
    // All up to here is now written or replaced; the next copy starts behind the paragraph.
    copied = reader.offset();
  }
  out.append(run.substr(copied));
  return out;
}

// Finds where new list definitions can be inserted in a kept numbering part, as byte offsets, and
// the highest ids in use. Highest abstract ids of 0 and 3 give a base of 3, so new ones have to
// start above it.
std::optional<NumberingPlaces> numbering_places(std::string_view kept) {
  xml::Reader reader(kept);
  NumberingPlaces places;
  std::optional<size_t> last_abstract, first_num, last_num, tail;
  bool root_seen = false;
  for (;;) {
    auto e = reader.next();
    if (!e) return std::nullopt;
    if (e->kind == xml::EventKind::kEof) break;
    const bool tag = e->kind == xml::EventKind::kStart || e->kind == xml::EventKind::kEmpty;
    if (tag && !root_seen) {
      root_seen = true;
      if (e->local_name() != "numbering") return std::nullopt;
      xml::NamespaceScope scope;
      scope.enter(*e, 0);
      // Inserted markup relies on "w" meaning the main namespace, so a part that binds its root
      // otherwise is refused.
      if (e->prefix() != "w" || scope.uri("w") != kNsMain) return std::nullopt;
      // A root without content has no closing tag in front of which anything could be inserted.
      if (e->kind == xml::EventKind::kEmpty) return std::nullopt;
      continue;
    }
    const size_t depth = reader.depth();
    auto number = [&](std::string_view attr) {
      // A missing or unreadable id counts as 0 and so never raises the base.
      return parse_attr_u32(xml::resolved_attribute(*e, attr).value_or("")).value_or(0);
    };
    // Only direct children of the root count; a start tag has already raised the depth to 2, while
    // an empty tag leaves it at 1.
    if (tag && depth == (e->kind == xml::EventKind::kStart ? 2u : 1u)) {
      const std::string_view local = e->local_name();
      if (local == "abstractNum") {
        places.abstract_base = std::max(places.abstract_base, number("abstractNumId"));
      } else if (local == "num") {
        places.num_base = std::max(places.num_base, number("numId"));
        if (!first_num) first_num = e->offset;
      } else if (local == "numIdMacAtCleanup" && !tail) {
        // This element has to follow the lists, so insertion must stop in front of it rather than
        // at the root's closing tag.
        tail = e->offset;
      }
      if (e->kind == xml::EventKind::kEmpty) {
        if (local == "abstractNum") last_abstract = reader.offset();
        if (local == "num") last_num = reader.offset();
      }
    } else if (e->kind == xml::EventKind::kEnd && depth == 1) {
      // For an element with content the place is behind its end tag, which is read once the depth
      // has fallen back to 1.
      if (e->local_name() == "abstractNum") last_abstract = reader.offset();
      if (e->local_name() == "num") last_num = reader.offset();
    } else if (e->kind == xml::EventKind::kEnd && depth == 0) {
      if (!tail) tail = e->offset;
    }
  }
  // Without a tail the root was never closed, and no place can be given.
  if (!tail) return std::nullopt;
  places.nums_at = last_num.value_or(*tail);
  // Definitions must precede the lists that use them: behind the last definition, else before the
  // first list, else at the place for lists.
  places.abstracts_at = last_abstract.value_or(first_num.value_or(places.nums_at));
  return places;
}

}  // namespace tavro::docx
