// Any byte string through the package tools: inspection, sanitising,
// patching, the passthrough and the XML checks end in a value or an error.
// What the tools rebuild reads again with what they say it holds: a patched
// package has the new text in its entry and every other entry unchanged, a
// sanitised one every entry but the metadata unchanged (and sanitising it
// again changes nothing), and carried parts read back as they were kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/package/package.h"
#include "core/util/base64.h"
#include "core/util/zip.h"

namespace {

using namespace tavro;

constexpr std::string_view kEntry = "word/document.xml";
constexpr std::string_view kNewBody = "<w:document/>";

bool is_metadata(std::string_view name) {
  return name == "docProps/core.xml" || name == "docProps/app.xml" || name == "meta.xml";
}

// Entry i of `out` has the name of entry i of `in` and, unless `changed`
// says otherwise, its content.
template <typename Changed>
void expect_same_entries(zip::Archive& in, zip::Archive& out, Changed changed) {
  if (out.size() < in.size()) __builtin_trap();
  for (size_t i = 0; i < in.size(); ++i) {
    if (out.entry(i).name != in.entry(i).name) __builtin_trap();
    if (changed(in.entry(i).name)) continue;
    auto before = in.read(i);
    auto after = out.read(i);
    if (!before || !after || *before != *after) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)package::inspect_ooxml_bytes(bytes, "fuzz.docx");
  (void)package::check_well_formed_xml(bytes);
  (void)package::indent_xml_preview(bytes);

  if (auto clean = package::sanitize_ooxml_metadata(bytes, "fuzz.odt")) {
    auto in =
        zip::Archive::open(bytes, zip::Limits{package::kMaxEntryBytes, package::kMaxInflatedBytes});
    auto out = zip::Archive::open(clean->bytes,
                                  zip::Limits{package::kMaxEntryBytes, package::kMaxInflatedBytes});
    if (!in || !out) __builtin_trap();
    expect_same_entries(*in, *out, is_metadata);
    auto again = package::sanitize_ooxml_metadata(clean->bytes, "fuzz.odt");
    if (!again || again->bytes != clean->bytes) __builtin_trap();
  }

  if (auto patched = package::patch_ooxml_entry(bytes, "fuzz.docx", kEntry, kNewBody)) {
    auto in =
        zip::Archive::open(bytes, zip::Limits{package::kMaxEntryBytes, package::kMaxInflatedBytes});
    auto out = zip::Archive::open(patched->bytes,
                                  zip::Limits{package::kMaxEntryBytes, package::kMaxInflatedBytes});
    if (!in || !out) __builtin_trap();
    expect_same_entries(*in, *out, [](std::string_view name) { return name == kEntry; });
    auto at = out->find(kEntry);
    if (!at) __builtin_trap();
    auto body = out->read(*at);
    if (!body || *body != kNewBody) __builtin_trap();
  }

  // Small limits keep each run fast; the reader refuses what is beyond them.
  auto archive = zip::Archive::open(bytes, zip::Limits{1 << 20, 4 << 20, 1000});
  if (archive) {
    const std::string_view known[] = {"word/document.xml", "[Content_Types].xml"};
    const std::string_view prefixes[] = {"word/media/"};
    auto kept = package::extract_passthrough_entries(*archive, known, prefixes);
    (void)package::merge_extra_content_types("<Types>\n</Types>", kept.content_types, kept.parts);
    zip::Writer writer;
    auto written = package::write_passthrough_entries(writer, zip::EntryOptions{}, kept.parts,
                                                      {"word/document.xml"});
    auto finished = writer.finish();
    if (written && finished) {
      auto back = zip::Archive::open(*finished);
      if (!back || back->size() != *written) __builtin_trap();
      // Every part written reads back as the bytes that were kept.
      for (size_t i = 0; i < back->size(); ++i) {
        auto kept_part = kept.parts.find(back->entry(i).name);
        if (kept_part == kept.parts.end()) __builtin_trap();
        auto content = back->read(i);
        auto original = base64_decode(kept_part->second);
        if (!content || !original || *content != *original) __builtin_trap();
      }
    }
  }
  return 0;
}
