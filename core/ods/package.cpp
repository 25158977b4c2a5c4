// Spreadsheet packages: content.xml walked onto the workbook model and
// recalculated, and a recalculated copy of a workbook written as a package.
#include "core/ods/ods.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/calc/calc.h"
#include "core/ods/chart_reader.h"
#include "core/ods/kept_pieces.h"
#include "core/ods/styles.h"
#include "core/util/base64.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"
#include "core/ods/chart_writer.h"
#include "core/ods/kept_styles.h"

namespace tavro::odf {

namespace {

// The package paths a kept piece's links name inside the package ("./Object
// 1" as "Object 1"); links out of it are left alone.
void add_linked_paths(std::string_view piece, std::set<std::string, std::less<>>& paths) {
  xml::for_each_tag_attribute(piece, [&](const xml::Event&, const xml::Attribute& a) {
    if (a.local_name() != "href") return;
    if (auto path = ods_linked_path(a.raw_value)) paths.insert(std::move(*path));
  });
}

// Whether an entry of the package lies at or under one of the paths.
bool under_paths(std::string_view entry, const std::set<std::string, std::less<>>& paths) {
  for (const std::string& p : paths) {
    if (entry == p || (entry.starts_with(p) && entry.size() > p.size() && entry[p.size()] == '/'))
      return true;
  }
  return false;
}

// Each style of styles.xml's office:styles and each font face of its
// font-face-decls that `key_of` gives a key, standing alone, handed to `take`
// with that key. `key_of` sees the element's start and whether it is a font
// face.
void each_style_piece(
    std::string_view styles_xml,
    const std::function<std::optional<std::string>(const xml::Event&, bool in_fonts)>& key_of,
    const std::function<void(std::string key, std::string piece)>& take) {
  auto bound = [](std::string_view p, std::string_view u) { return bound_in_our_ods_styles(p, u); };
  xml::Reader reader(styles_xml);
  xml::NamespaceScope scope;
  size_t depth = 0;
  bool in_styles = false, in_fonts = false;
  std::optional<size_t> start;  // of the style being copied
  std::string key;
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    if (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) {
      if (depth == 0) scope.enter(*ev, 0);
      const std::string_view local = ev->local_name();
      if (depth == 1 && local == "styles") in_styles = ev->kind == xml::EventKind::kStart;
      if (depth == 1 && local == "font-face-decls") in_fonts = ev->kind == xml::EventKind::kStart;
      if ((in_styles || in_fonts) && depth == 2 && !start) {
        if (std::optional<std::string> k = key_of(*ev, in_fonts)) {
          if (ev->kind == xml::EventKind::kEmpty) {
            take(std::move(*k),
                 xml::standalone_element(
                     styles_xml.substr(ev->offset, reader.offset() - ev->offset), scope, bound));
          } else {
            start = ev->offset;
            key = std::move(*k);
          }
        }
      }
      if (ev->kind == xml::EventKind::kStart) ++depth;
    } else if (ev->kind == xml::EventKind::kEnd) {
      --depth;
      if (depth == 1) in_styles = in_fonts = false;
      if (start && depth == 2) {
        take(std::move(key),
             xml::standalone_element(styles_xml.substr(*start, reader.offset() - *start), scope,
                                     bound));
        start.reset();
      }
    }
  }
}

// The named styles of styles.xml among `names`, each standing alone.
std::string named_styles_of(std::string_view styles_xml, const std::set<std::string>& names) {
  std::string out;
  if (names.empty() || styles_xml.empty()) return out;
  each_style_piece(
      styles_xml,
      [&](const xml::Event& ev, bool in_fonts) -> std::optional<std::string> {
        if (in_fonts || ev.local_name() != "style") return std::nullopt;
        auto name = xml::resolved_attribute(ev, "name");
        if (!name || !names.contains(*name)) return std::nullopt;
        return name;
      },
      [&](std::string, std::string piece) { out += piece; });
  if (out.find("data-style-name") == std::string::npos) return out;
  // The number styles those show their values in, with the ones their
  // sections map to.
  std::map<std::string, std::string, std::less<>> numbers;
  each_style_piece(
      styles_xml,
      [](const xml::Event& ev, bool in_fonts) -> std::optional<std::string> {
        if (in_fonts || ev.local_name() == "style" || !ev.local_name().ends_with("-style"))
          return std::nullopt;
        return xml::resolved_attribute(ev, "name");
      },
      [&](std::string key, std::string piece) {
        numbers.try_emplace(std::move(key), std::move(piece));
      });
  std::set<std::string> wanted;
  std::vector<std::string> todo;
  auto named_by = [&](const std::string& pieces, std::string_view attribute) {
    xml::for_each_tag_attribute("<k>" + pieces + "</k>",
                                [&](const xml::Event&, const xml::Attribute& a) {
                                  if (a.local_name() != attribute) return;
                                  auto v = xml::unescape(a.raw_value);
                                  if (v && wanted.insert(*v).second) todo.push_back(*v);
                                });
  };
  named_by(out, "data-style-name");
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    auto it = numbers.find(name);
    if (it == numbers.end()) continue;
    out += it->second;
    named_by(it->second, "apply-style-name");
  }
  return out;
}

// The named cell, graphic, paragraph and text styles and the number styles
// of styles.xml, its drawing definitions and its font faces, by their names in a kept form's, each
// standing alone.
std::map<std::string, std::string, std::less<>> named_style_pieces(std::string_view styles_xml) {
  std::map<std::string, std::string, std::less<>> out;
  each_style_piece(
      styles_xml,
      [](const xml::Event& ev, bool in_fonts) -> std::optional<std::string> {
        const std::string_view local = ev.local_name();
        std::optional<std::string> name = xml::resolved_attribute(ev, "name");
        if (!name) return std::nullopt;
        if (!in_fonts && ods_drawing_kind(local)) {
          name->insert(0, std::string(kOdsDrawingPrefix) + std::string(local) + ':');
          return name;
        }
        if (ods_own_style_name(*name)) return std::nullopt;
        if (in_fonts ? local != "font-face" : local != "style" && !local.ends_with("-style"))
          return std::nullopt;
        if (local == "style") {
          const auto family = xml::resolved_attribute(ev, "family");
          if (family != "table-cell" && family != "graphic" && family != "paragraph" &&
              family != "text")
            return std::nullopt;
        }
        name->insert(0, in_fonts ? kOdsFontFacePrefix : kOdsNamedStylePrefix);
        return name;
      },
      [&](std::string key, std::string piece) {
        out.try_emplace(std::move(key), std::move(piece));
      });
  return out;
}

// Whether a text is a settings part: its declaration, then one
// well-formed document-settings element.
bool is_settings_part(std::string_view text) {
  std::string_view body = trim_white_space(text);
  if (body.starts_with("<?xml")) {
    const size_t end = body.find("?>");
    if (end == std::string_view::npos) return false;
    body = trim_white_space(body.substr(end + 2));
  }
  return xml::is_one_element(body, "document-settings");
}

// What the sheets' kept pieces need of the rest of the package: the
// embedded objects their drawn objects show, with their media types, and the
// named styles their conditional formats apply; and the styles of a file of
// another program's, automatic (`automatic`) and named, for its cells and
// drawn objects.
void keep_package_pieces(OdfOpenedPackage& package, std::string_view styles_xml,
                         std::map<std::string, std::string, std::less<>>&& automatic,
                         workbook::XlsxWorkbook& workbook) {
  std::set<std::string, std::less<>> paths;
  std::set<std::string> style_names;
  for (const auto& sheet : workbook.sheets) {
    if (const std::string* shapes = kept_xml(sheet.kept, kOdsShapes))
      add_linked_paths(*shapes, paths);
    each_kept_cell_frame(
        sheet, [&](std::string_view, const std::string& frame) { add_linked_paths(frame, paths); });
    for (const auto& chart : sheet.charts) {
      if (const std::string* frame = kept_xml(chart.kept, kOdsChartFrame))
        add_linked_paths(*frame, paths);
    }
    if (const std::string* formats = kept_xml(sheet.kept, kOdsConditionalFormats)) {
      xml::for_each_tag_attribute(*formats, [&](const xml::Event&, const xml::Attribute& a) {
        if (a.local_name() != "apply-style-name") return;
        if (auto v = xml::unescape(a.raw_value)) style_names.insert(std::move(*v));
      });
    }
  }
  KeptForm kept;
  if (!paths.empty()) {
    zip::Archive& archive = package.archive;
    for (size_t i = 0; i < archive.size(); ++i) {
      const zip::EntryInfo& entry = archive.entry(i);
      if (entry.is_dir || !under_paths(entry.name, paths)) continue;
      if (!archive.check_limits(i)) continue;
      auto bytes = archive.read(i);
      if (!bytes) continue;
      kept.xml.emplace(std::string(kOdsPartPrefix) + entry.name, base64_encode(*bytes));
    }
    if (auto manifest = read_optional_odf_part(archive, "META-INF/manifest.xml")) {
      xml::Reader reader(*manifest);
      for (;;) {
        auto ev = reader.next();
        if (!ev || ev->kind == xml::EventKind::kEof) break;
        if (ev->kind != xml::EventKind::kEmpty && ev->kind != xml::EventKind::kStart) continue;
        if (ev->local_name() != "file-entry") continue;
        auto path = xml::resolved_attribute(*ev, "full-path");
        auto type = xml::resolved_attribute(*ev, "media-type");
        if (!path || !type) continue;
        std::string_view p = *path;
        const bool folder = p.ends_with('/');
        if (folder) p.remove_suffix(1);
        if (!under_paths(p, paths)) continue;
        if (!folder && !kept.xml.contains(std::string(kOdsPartPrefix) + *path)) continue;
        kept.xml.emplace(std::string(kOdsManifestPrefix) + *path, std::move(*type));
      }
    }
  }
  std::string styles = named_styles_of(styles_xml, style_names);
  if (!styles.empty()) kept.xml.emplace(std::string(kOdsKeptStyles), std::move(styles));
  // The database ranges and pivot tables stand for no style.
  for (std::string_view key : {kOdsDatabaseRanges, kOdsPivotTables, kOdsSettingsSheets}) {
    if (auto it = automatic.find(key); it != automatic.end())
      kept.xml.insert(automatic.extract(it));
  }
  if (!automatic.empty()) {
    kept.xml.merge(automatic);
    kept.xml.merge(named_style_pieces(styles_xml));
  }
  if (auto settings = read_optional_odf_part(package.archive, "settings.xml");
      settings && is_settings_part(*settings)) {
    kept.xml.emplace(std::string(kOdsSettings), std::move(*settings));
    kept.xml.insert_or_assign(std::string(kOdsSettingsSheets), ods_sheet_names(workbook.sheets));
  }
  if (!kept.xml.empty()) workbook.kept = std::move(kept);
}

// The kept settings.xml, while the sheets keep the names it was read with.
Status add_kept_settings(OdfPackageWriter& package, const workbook::XlsxWorkbook& workbook) {
  const std::string* settings = kept_xml(workbook.kept, kOdsSettings);
  const std::string* names = kept_xml(workbook.kept, kOdsSettingsSheets);
  if (!settings || !names || *names != ods_sheet_names(workbook.sheets)) return {};
  if (auto added = package.zip.add("settings.xml", *settings); !added)
    return fail(std::move(added.error()));
  package.manifest_extras.push_back({"settings.xml", "text/xml"});
  return {};
}

// The styles part: ours, with the page styles the sheets are printed on and
// the named styles the kept conditional formats apply; as it is for a
// workbook that has neither.
std::string styles_xml_of(const workbook::XlsxWorkbook& workbook, const OdsKeptStyles& kept_styles,
                          const OdsRuleFormats& rules) {
  std::string named, layouts, masters;
  const std::string* kept = kept_xml(workbook.kept, kOdsKeptStyles);
  if (kept && xml::is_one_element("<k>" + *kept + "</k>", "k")) {
    for (const auto& sheet : workbook.sheets) {
      if (ods_kept_piece(sheet, kOdsConditionalFormats)) {
        named = *kept;
        break;
      }
    }
  }
  named += kept_styles.drawings + kept_styles.named;
  std::set<std::string_view> seen;
  for (size_t i = 0; i < workbook.sheets.size() && i < rules.styles.size(); ++i) {
    if (ods_kept_piece(workbook.sheets[i], kOdsConditionalFormats)) continue;  // written as read
    for (const std::string& style : rules.styles[i]) {
      if (seen.insert(style).second) named += style;
    }
  }
  for (size_t i = 0; i < workbook.sheets.size(); ++i) {
    const auto& sheet = workbook.sheets[i];
    const auto& print = sheet.print;
    const std::optional<uint32_t> pages = ods_kept_scale_pages(sheet);
    if (!pages && (!print || !ods_has_page_style(*print))) continue;
    const std::string n = std::to_string(i + 1);
    OdsPageStyle page =
        ods_page_style_xml("pm_" + n, "mp_" + n, print.value_or(workbook::XlsxPrintSetup{}), pages);
    layouts += "    " + page.layout + "\n";
    masters += "    " + page.master + "\n";
  }
  if (named.empty() && layouts.empty() && kept_styles.fonts.empty())
    return std::string(kOdsStylesXml);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" ";
  // The number styles of conditional formats that came from an XLSX.
  if (named.find("<number:") != std::string::npos)
    out += "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" ";
  out += "office:version=\"1.3\">\n";
  if (!kept_styles.fonts.empty())
    out += "  <office:font-face-decls>\n" + kept_styles.fonts + "  </office:font-face-decls>\n";
  out +=
      named.empty() ? "  <office:styles/>\n" : "  <office:styles>" + named + "</office:styles>\n";
  if (!layouts.empty()) {
    out += "  <office:automatic-styles>\n" + layouts + "  </office:automatic-styles>\n";
    out += "  <office:master-styles>\n" + masters + "  </office:master-styles>\n";
  }
  out += "</office:document-styles>";
  return out;
}

// The embedded objects the written drawn objects show, with their manifest
// entries: the rest of what was kept is no longer named by anything.
Status add_kept_objects(OdfPackageWriter& package, const workbook::XlsxWorkbook& workbook) {
  if (!workbook.kept) return {};
  std::set<std::string, std::less<>> paths;
  for (const auto& sheet : workbook.sheets) {
    if (const std::string* shapes = ods_kept_piece(sheet, kOdsShapes))
      add_linked_paths(*shapes, paths);
    each_kept_cell_frame(
        sheet, [&](std::string_view, const std::string& frame) { add_linked_paths(frame, paths); });
    for (const auto& chart : sheet.charts) {
      if (const std::string* frame = ods_kept_chart_frame(sheet, chart))
        add_linked_paths(*frame, paths);
    }
  }
  if (paths.empty()) return {};
  const auto& kept = workbook.kept->xml;
  for (auto it = kept.lower_bound(kOdsPartPrefix);
       it != kept.end() && it->first.starts_with(kOdsPartPrefix); ++it) {
    const std::string_view name = std::string_view(it->first).substr(kOdsPartPrefix.size());
    if (!under_paths(name, paths) || !zip::validate_entry_name(name)) continue;
    auto bytes = base64_decode(it->second);
    if (!bytes) continue;
    if (auto added = package.zip.add(name, *bytes); !added) return fail(std::move(added.error()));
  }
  for (const auto& [key, type] : kept) {
    if (!key.starts_with(kOdsManifestPrefix)) continue;
    std::string_view path = std::string_view(key).substr(kOdsManifestPrefix.size());
    std::string_view bare = path;
    if (bare.ends_with('/')) bare.remove_suffix(1);
    if (!under_paths(bare, paths)) continue;
    if (!path.ends_with('/') && !kept.contains(std::string(kOdsPartPrefix) + std::string(path)))
      continue;
    package.manifest_extras.push_back({std::string(path), type});
  }
  return {};
}

}  // namespace

Result<workbook::XlsxWorkbook> parse_ods_bytes(std::string_view bytes, std::string_view file_name) {
  auto package = open_odf_archive(bytes, "ods");
  if (!package) return fail(std::move(package.error()));
  // Cell styles of the body may build on the named ones and their number
  // formats in styles.xml.
  const std::string styles =
      read_optional_odf_part(package->archive, "styles.xml").value_or(std::string());
  // A large body is read while it inflates; anything that read leaves open
  // is settled by reading the text whole.
  auto content =
      parse_ods_content_streamed(package->archive, package->content_index, kOdsSliceBytes, styles);
  if (!content) {
    if (auto read = read_odf_content(*package, "ods"); !read) return fail(std::move(read.error()));
    auto whole = parse_ods_content_xml(std::move(package->content_xml), kOdsSliceBytes, styles);
    if (!whole) return fail(std::move(whole.error()));
    content = std::move(*whole);
  }
  workbook::XlsxWorkbook workbook;
  workbook.title = package->meta.title.value_or(std::string(file_name));
  workbook.sheets = std::move(content->sheets);
  workbook.named_ranges = std::move(content->named_ranges);
  workbook.engine = kOdsReaderEngine;
  read_ods_charts(package->archive, workbook);
  keep_package_pieces(*package, styles, std::move(content->kept_styles), workbook);
  calc::evaluate_workbook_formulas(workbook);
  return workbook;
}

Result<std::string> build_ods_bytes(const workbook::XlsxWorkbook& workbook) {
  return build_ods_bytes(workbook::XlsxWorkbook(workbook));
}

Result<std::string> build_ods_bytes(workbook::XlsxWorkbook&& workbook) {
  return build_ods_bytes(std::move(workbook), OdsRuleFormats{});
}

Result<std::string> build_ods_bytes(workbook::XlsxWorkbook&& workbook,
                                    const OdsRuleFormats& rules) {
  calc::evaluate_workbook_formulas(workbook);
  auto package = start_odf_package(kOdsMimeType);
  if (!package) return fail(std::move(package.error()));
  if (auto added = add_kept_objects(*package, workbook); !added)
    return fail(std::move(added.error()));
  if (auto added = add_kept_settings(*package, workbook); !added)
    return fail(std::move(added.error()));
  OdsCharts charts = ods_charts(workbook.sheets, workbook.kept);
  for (const auto& [path, text] : charts.parts) {
    if (auto added = package->zip.add(path, text); !added) return fail(std::move(added.error()));
  }
  for (auto& entry : charts.manifest) package->manifest_extras.push_back(std::move(entry));
  OdsKeptStyles kept_styles = ods_kept_styles(workbook.sheets, workbook.kept);
  kept_styles.chart_frames = std::move(charts.frames);
  kept_styles.rule_formats = rules.formats;
  const std::string styles = styles_xml_of(workbook, kept_styles, rules);
  if (ods_content_in_pieces(workbook)) {
    // The sheets go as their pieces are made: their memory serves the
    // pieces and the archive.
    auto pieces = build_ods_content_pieces(std::exchange(workbook.sheets, {}),
                                           workbook.named_ranges, &kept_styles);
    if (!pieces) return fail(std::move(pieces.error()));
    return finish_odf_package(std::move(*package), workbook.title, kDefaultAuthor, styles,
                              std::span<const zip::DeflatePiece>(*pieces));
  }
  return finish_odf_package(std::move(*package), workbook.title, kDefaultAuthor, styles,
                            build_ods_content_xml(workbook, kept_styles));
}

std::optional<std::string> ods_linked_path(std::string_view href) {
  auto value = xml::unescape(href);
  if (!value) return std::nullopt;
  std::string_view path = *value;
  if (path.starts_with("./")) path.remove_prefix(2);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty() || path.find(':') != std::string_view::npos || path.starts_with('/') ||
      path.starts_with('#') || path.starts_with("..")) {
    return std::nullopt;
  }
  return std::string(path);
}

}  // namespace tavro::odf
