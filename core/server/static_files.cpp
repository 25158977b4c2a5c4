#include "core/server/service.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/server/documents.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "platform/platform.h"

namespace tavro::server {

namespace fs = std::filesystem;

std::string_view static_content_type(std::string_view filename) {
  auto dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "text/html; charset=utf-8";
  std::string_view ext = filename.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
      {"js", "application/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"json", "application/json; charset=utf-8"},
      {"woff2", "font/woff2"},
  }};
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "text/html; charset=utf-8";
}

Reply serve_static_file(const fs::path& root, std::string_view path,
                        const std::optional<std::string>& origin) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string relative = path.empty() ? "index.html" : std::string(path);
  const fs::path as_path(std::u8string(relative.begin(), relative.end()));
  const bool drive = relative.size() >= 2 && relative[1] == ':';
  if (relative.find("..") != std::string::npos || relative.find('\\') != std::string::npos ||
      drive || as_path.has_root_path()) {
    return error_reply(400, "Invalid static asset path", origin);
  }
  fs::path file = root / as_path;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) file = root / "index.html";
  auto bytes = platform::read_whole_file(file);
  if (!bytes) return error_reply(404, "Static asset not found", origin);
  Reply reply;
  auto name = file.filename().u8string();
  reply.headers.push_back(
      {"Content-Type", std::string(static_content_type(std::string_view(
                           reinterpret_cast<const char*>(name.data()), name.size())))});
  reply.body = std::move(*bytes);
  return reply;
}

std::vector<fs::path> static_root_candidates(const std::optional<fs::path>& program) {
  std::vector<fs::path> candidates = {"dist", "../dist", "../../dist"};
  if (program && program->has_parent_path()) {
    const fs::path dir = program->parent_path();
    for (const char* relative : {"dist", "../dist", "../../dist", "../../../dist"}) {
      candidates.push_back(dir / relative);
    }
  }
  return candidates;
}

fs::path choose_static_root(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate / "index.html", ec)) return candidate;
  }
  return "dist";
}

fs::path choose_static_root(const std::optional<fs::path>& program) {
  return choose_static_root(static_root_candidates(program));
}

namespace {

// A path the front end answers with its page rather than a file of its own:
// no extension, or an HTML one.
bool names_page(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return true;
  const std::string_view ext = last.substr(dot + 1);
  return ext == "html" || ext == "htm";
}

std::string shown_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  const auto text = absolute.lexically_normal().u8string();
  return xml::escape(utf8_lossy(std::string(text.begin(), text.end())));
}

std::string startup_paragraph(const StartupSlot::Report& startup) {
  if (startup.refusal) {
    return "<p>Il documento indicato all'avvio non si pu\u00f2 aprire: " +
           xml::escape(*startup.refusal) + "</p>";
  }
  if (!startup.named) return "<p>Nessun documento \u00e8 stato indicato all'avvio.</p>";
  const std::string named = "<code>" + xml::escape(*startup.named) + "</code>";
  if (startup.handed_out) {
    if (startup.failure) {
      return "<p>Il documento di avvio " + named +
             " \u00e8 stato chiesto, ma non si \u00e8 potuto aprire: " +
             xml::escape(*startup.failure) + "</p>";
    }
    return "<p>Il documento di avvio " + named + " \u00e8 stato aperto.</p>";
  }
  if (auto readable = check_disk_document(*startup.named); !readable) {
    return "<p>Il documento di avvio " + named +
           " non si pu\u00f2 aprire: " + xml::escape(readable.error().text()) + "</p>";
  }
  return "<p>Il documento di avvio " + named +
         " si legge correttamente: si aprir\u00e0 quando un front end lo chieder\u00e0.</p>";
}

}  // namespace

std::string no_front_end_page(const ServiceState& state) {
  std::string page =
      "<!doctype html>\n<html lang=\"it\"><head><meta charset=\"utf-8\">"
      "<title>Tavro \u00b7 servizio attivo</title><style>"
      "body{font:15px/1.5 system-ui,sans-serif;margin:3rem auto;max-width:46rem;padding:0 1.5rem;"
      "color:#1c1917}h1{font-size:1.4rem}h2{font-size:1.05rem;margin-top:2rem}"
      "code{font-size:.9em;background:#f5f5f4;padding:.1em .3em;border-radius:3px}"
      "</style></head><body>\n"
      "<h1>Il servizio dei documenti di Tavro \u00e8 attivo</h1>\n"
      "<p>Nessun front end trovato: nessuna di queste cartelle contiene un file "
      "<code>index.html</code>.</p>\n<ul>\n";
  // Seen from the working folder and from the program's, one folder can be
  // tried twice (the program started from its own folder or the one above).
  std::vector<std::string> listed;
  for (const auto& folder : state.static_searched) {
    std::string shown = shown_path(folder);
    if (std::find(listed.begin(), listed.end(), shown) != listed.end()) continue;
    page += "<li><code>" + shown + "</code></li>\n";
    listed.push_back(std::move(shown));
  }
  page +=
      "</ul>\n<p>Il front end (l'editor) non fa parte di questo programma: si costruisce a parte, "
      "e la cartella <code>dist</code> che la sua costruzione produce va messa in una di queste "
      "posizioni. Le richieste sotto <code>/api/</code> sono servite comunque.</p>\n"
      "<h2>Documento di avvio</h2>\n";
  page += startup_paragraph(state.startup.report());
  page += "\n</body></html>\n";
  return page;
}

Reply serve_front_end(const ServiceState& state, std::string_view path,
                      const std::optional<std::string>& origin) {
  Reply reply = serve_static_file(state.static_root, path, origin);
  if (reply.status != 404 || !names_page(path)) return reply;
  Reply page;
  page.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  // The page names folders and a document of this machine: it runs no
  // script and loads nothing.
  page.headers.push_back(
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"});
  page.headers.push_back({"Cache-Control", "no-store"});
  page.body = no_front_end_page(state);
  return page;
}

}  // namespace tavro::server
