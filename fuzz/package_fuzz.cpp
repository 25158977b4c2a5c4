// Any byte string through the package tools: inspection, sanitising,
// patching, the passthrough and the XML checks end in a value or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/package/package.h"
#include "core/util/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)package::inspect_ooxml_bytes(bytes, "fuzz.docx");
  (void)package::sanitize_ooxml_metadata(bytes, "fuzz.odt");
  (void)package::patch_ooxml_entry(bytes, "fuzz.docx", "word/document.xml", "<w:document/>");
  (void)package::check_well_formed_xml(bytes);
  (void)package::indent_xml_preview(bytes);

  // Small limits keep each run fast; the reader refuses what is beyond them.
  auto archive = zip::Archive::open(bytes, zip::Limits{1 << 20, 4 << 20, 1000});
  if (archive) {
    const std::string_view known[] = {"word/document.xml", "[Content_Types].xml"};
    const std::string_view prefixes[] = {"word/media/"};
    auto kept = package::extract_passthrough_entries(*archive, known, prefixes);
    (void)package::merge_extra_content_types("<Types>\n</Types>", kept.content_types, kept.parts);
    zip::Writer writer;
    (void)package::write_passthrough_entries(writer, zip::EntryOptions{}, kept.parts, {"word/document.xml"});
    (void)writer.finish();
  }
  return 0;
}
