#include "core/server/samples.h"

#include <filesystem>

#include "core/docx/docx.h"
#include "core/pptx/pptx.h"
#include "core/server/service.h"
#include "core/workspace/workspace.h"
#include "core/xlsx/xlsx.h"

namespace tavro::server {

namespace {

// Anything at the name counts as present, a dangling link included: storing
// over it would replace what the user put there.
bool workspace_holds(const std::string& title) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(
      workspace::workspace_dir() / std::filesystem::path(workspace::workspace_name_for(title)), ec);
  return status.type() != std::filesystem::file_type::not_found;
}

template <class Sample>
void seed(const Result<Sample>& sample, const std::string& title) {
  if (!sample) {
    log_service_failure("sample document not built: " + sample.error());
    return;
  }
  if (workspace_holds(title)) return;
  if (auto stored = workspace::save_file_to_workspace(title, sample->bytes); !stored) {
    log_service_failure("sample document " + title + " not saved: " + stored.error());
  }
}

}  // namespace

Result<std::string> sample_package_bytes(package::FallbackSample which) {
  switch (which) {
    case package::FallbackSample::kXlsx: {
      auto sample = xlsx::create_sample_xlsx();
      if (!sample) return fail(sample.error());
      return std::move(sample->bytes);
    }
    case package::FallbackSample::kPptx: {
      auto sample = pptx::create_sample_pptx();
      if (!sample) return fail(sample.error());
      return std::move(sample->bytes);
    }
    default: {
      auto sample = docx::create_sample_docx();
      if (!sample) return fail(sample.error());
      return std::move(sample->bytes);
    }
  }
}

void seed_workspace_samples() {
  auto document = docx::create_sample_docx();
  seed(document, document ? document->document.title : std::string());
  auto workbook = xlsx::create_sample_xlsx();
  seed(workbook, workbook ? workbook->workbook.title : std::string());
  auto presentation = pptx::create_sample_pptx();
  seed(presentation, presentation ? presentation->presentation.title : std::string());
}

}  // namespace tavro::server
