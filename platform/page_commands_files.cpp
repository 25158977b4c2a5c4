// The path helpers (worked out on the text, touching no file, but for the
// user's folders), images made from pixels or read from PNG bytes or files,
// and the closing of what the page made.
#include "platform/page_commands.h"

#include <spng.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/util/path_text.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace tavro::platform {

namespace {

namespace fs = std::filesystem;
using platform::UserFolder;

json::Value path_json(const fs::path& path) { return json::Value(utf8_from_path(path)); }

Result<fs::path> path_argument(const json::Value& args, std::string_view name = "path") {
  auto text = text_argument(args, name);
  if (!text) return fail(text.error());
  return path_from_utf8(*text);
}

Result<std::vector<fs::path>> paths_argument(const json::Value& args) {
  const json::Value* value = args.get("paths");
  const json::Array* list = value ? value->if_array() : nullptr;
  if (!list) return fail(bad_argument("paths", "a list of strings").error());
  std::vector<fs::path> paths;
  for (const auto& item : *list) {
    if (!item.is_string()) return fail(bad_argument("paths", "a list of strings").error());
    paths.push_back(path_from_utf8(*item.if_string()));
  }
  return paths;
}

// Without its trailing separators (the root keeps its own).
fs::path without_trailing_separator(fs::path path) {
  while (!path.empty() && !path.has_filename() && path.has_relative_path())
    path = path.parent_path();
  return path;
}

fs::path normal(const fs::path& path) {
  fs::path out = path.lexically_normal();
  return out.empty() ? fs::path(".") : out;
}

CommandAnswer path_basename(CommandCall& call) {
  auto path = path_argument(call.args);
  if (!path) return fail(path.error());
  auto ext = optional_text_argument(call.args, "ext");
  if (!ext) return fail(ext.error());
  std::string name = utf8_from_path(without_trailing_separator(*path).filename());
  if (name.empty() || name == "." || name == "..")
    return fail("Path without a name: " + utf8_from_path(*path));
  if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext))
    name.resize(name.size() - (*ext)->size());
  return json::Value(name);
}

CommandAnswer path_dirname(CommandCall& call) {
  auto path = path_argument(call.args);
  if (!path) return fail(path.error());
  const fs::path trimmed = without_trailing_separator(*path);
  if (trimmed.empty() || !trimmed.has_relative_path())
    return fail("Path without a parent folder: " + utf8_from_path(*path));
  fs::path parent = trimmed.parent_path();
  return path_json(parent.empty() ? fs::path(".") : parent);
}

CommandAnswer path_extname(CommandCall& call) {
  auto path = path_argument(call.args);
  if (!path) return fail(path.error());
  std::string ext = utf8_from_path(without_trailing_separator(*path).extension());
  if (ext.size() < 2) return fail("Path without an extension: " + utf8_from_path(*path));
  return json::Value(ext.substr(1));
}

CommandAnswer path_is_absolute(CommandCall& call) {
  auto path = path_argument(call.args);
  if (!path) return fail(path.error());
  return json::Value(path->is_absolute());
}

CommandAnswer path_join(CommandCall& call) {
  auto paths = paths_argument(call.args);
  if (!paths) return fail(paths.error());
  fs::path joined;
  for (const auto& part : *paths) joined /= part;
  return path_json(normal(joined));
}

CommandAnswer path_normalize(CommandCall& call) {
  auto path = path_argument(call.args);
  if (!path) return fail(path.error());
  return path_json(normal(*path));
}

CommandAnswer path_resolve(CommandCall& call) {
  auto paths = paths_argument(call.args);
  if (!paths) return fail(paths.error());
  std::error_code ec;
  fs::path resolved = fs::current_path(ec);
  if (ec) return fail("Working folder unknown: " + ec.message());
  for (const auto& part : *paths) resolved /= part;  // an absolute part starts again
  return path_json(without_trailing_separator(normal(resolved)));
}

// The toolkit's numbers of the folders a page may ask for.
enum class BaseDirectory {
  kAudio = 1,
  kCache,
  kConfig,
  kData,
  kLocalData,
  kDocument,
  kDownload,
  kPicture,
  kPublic,
  kVideo,
  kResource,
  kTemp,
  kAppConfig,
  kAppData,
  kAppLocalData,
  kAppCache,
  kAppLog,
  kDesktop,
  kExecutable,
  kFont,
  kHome,
  kRuntime,
  kTemplate,
};

Result<fs::path> known(std::optional<fs::path> folder, std::string_view what) {
  if (!folder) return fail("Folder unknown: this system names no " + std::string(what) + " folder");
  return *folder;
}

Result<fs::path> app_folder(UserFolder base, std::string_view what, std::string_view identifier) {
  auto folder = known(platform::user_folder(base), what);
  if (!folder) return folder;
  return *folder / std::string(identifier);
}

Result<fs::path> base_directory(uint64_t number, std::string_view identifier) {
  switch (static_cast<BaseDirectory>(number)) {
    case BaseDirectory::kAudio: return known(platform::user_folder(UserFolder::kAudio), "music");
    case BaseDirectory::kCache: return known(platform::user_folder(UserFolder::kCache), "cache");
    case BaseDirectory::kConfig:
      return known(platform::user_folder(UserFolder::kConfig), "configuration");
    case BaseDirectory::kData: return known(platform::user_folder(UserFolder::kData), "data");
    case BaseDirectory::kLocalData:
      return known(platform::user_folder(UserFolder::kLocalData), "local data");
    case BaseDirectory::kDocument:
      return known(platform::user_folder(UserFolder::kDocument), "documents");
    case BaseDirectory::kDownload:
      return known(platform::user_folder(UserFolder::kDownload), "downloads");
    case BaseDirectory::kPicture:
      return known(platform::user_folder(UserFolder::kPicture), "pictures");
    case BaseDirectory::kPublic: return known(platform::user_folder(UserFolder::kPublic), "public");
    case BaseDirectory::kVideo: return known(platform::user_folder(UserFolder::kVideo), "videos");
    case BaseDirectory::kResource: {
      // The program's resources (its icons) lie beside it.
      auto program = platform::executable_path();
      if (!program)
        return fail(std::string("Folder unknown: the system does not name the program"));
      return program->parent_path();
    }
    case BaseDirectory::kTemp: {
      std::error_code ec;
      fs::path temp = fs::temp_directory_path(ec);
      if (ec) return fail("Folder unknown: no temporary folder: " + ec.message());
      return temp;
    }
    case BaseDirectory::kAppConfig:
      return app_folder(UserFolder::kConfig, "configuration", identifier);
    case BaseDirectory::kAppData: return app_folder(UserFolder::kData, "data", identifier);
    case BaseDirectory::kAppLocalData:
      return app_folder(UserFolder::kLocalData, "local data", identifier);
    case BaseDirectory::kAppCache: return app_folder(UserFolder::kCache, "cache", identifier);
    case BaseDirectory::kAppLog: {
      auto config = app_folder(UserFolder::kConfig, "configuration", identifier);
      if (!config) return config;
      return *config / "logs";
    }
    case BaseDirectory::kDesktop:
      return known(platform::user_folder(UserFolder::kDesktop), "desktop");
    case BaseDirectory::kExecutable:
      return known(platform::user_folder(UserFolder::kExecutable), "per-user programs");
    case BaseDirectory::kFont: return known(platform::user_folder(UserFolder::kFont), "fonts");
    case BaseDirectory::kHome: return known(platform::user_folder(UserFolder::kHome), "home");
    case BaseDirectory::kRuntime:
      return known(platform::user_folder(UserFolder::kRuntime), "run-time");
    case BaseDirectory::kTemplate:
      return known(platform::user_folder(UserFolder::kTemplate), "templates");
  }
  return fail("Invalid command arguments: directory " + std::to_string(number) +
              " names no folder (1 to 23)");
}

CommandAnswer path_resolve_directory(CommandCall& call) {
  const json::Value* directory = call.args.get("directory");
  auto number = directory ? directory->as_u64() : std::nullopt;
  if (!number) return fail(bad_argument("directory", "the number of a folder").error());
  auto base = base_directory(*number, call.host.app().identifier);
  if (!base) return fail(base.error());
  auto relative = optional_text_argument(call.args, "path");
  if (!relative) return fail(relative.error());
  if (!*relative || (*relative)->empty()) return path_json(*base);
  return path_json(normal(*base / path_from_utf8(**relative)));
}

// --- images ------------------------------------------------------------------------

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

Status check_pixels(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return fail(std::string("Image empty: no pixels"));
  if (width * height > kMaxImagePixels) {
    return fail("Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, more than " + std::to_string(kMaxImagePixels) +
                " (page image pixel limit)");
  }
  return {};
}

Result<uint32_t> add_image(CommandHost& host, ImageResource image) {
  return host.resources().add(PageResource(std::move(image)));
}

// {"rgba", "width", "height"}: pixels as they are.
Result<ImageResource> raw_image(const json::Value& args) {
  auto rgba = bytes_argument(args, "rgba");
  if (!rgba) return fail(rgba.error());
  const json::Value* width = args.get("width");
  const json::Value* height = args.get("height");
  auto w = width ? width->as_u64() : std::nullopt;
  auto h = height ? height->as_u64() : std::nullopt;
  if (!w || !h || *w > UINT32_MAX || *h > UINT32_MAX)
    return fail(bad_argument("width and height", "whole numbers").error());
  if (auto checked = check_pixels(*w, *h); !checked) return fail(checked.error());
  if (rgba->size() != *w * *h * 4) {
    return fail("Image refused: " + std::to_string(*w) + " x " + std::to_string(*h) +
                " pixels take " + std::to_string(*w * *h * 4) + " bytes of RGBA, not " +
                std::to_string(rgba->size()));
  }
  return ImageResource{static_cast<uint32_t>(*w), static_cast<uint32_t>(*h), std::move(*rgba)};
}

CommandAnswer image_new(CommandCall& call) {
  auto image = raw_image(call.args);
  if (!image) return fail(image.error());
  auto rid = add_image(call.host, std::move(*image));
  if (!rid) return fail(rid.error());
  return json::Value(*rid);
}

CommandAnswer image_from_bytes(CommandCall& call) {
  auto bytes = bytes_argument(call.args, "bytes");
  if (!bytes) return fail(bytes.error());
  auto image = decode_png(*bytes);
  if (!image) return fail(image.error());
  auto rid = add_image(call.host, std::move(*image));
  if (!rid) return fail(rid.error());
  return json::Value(*rid);
}

Result<ImageResource> read_png_file(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return fail("Image unreadable: " + utf8_from_path(path) + ": " + bytes.error());
  auto image = decode_png(*bytes);
  if (!image) return fail("Image unreadable: " + utf8_from_path(path) + ": " + image.error());
  return image;
}

CommandAnswer image_from_path(CommandCall& call) {
  auto path = path_argument(call.args);
  if (!path) return fail(path.error());
  auto image = read_png_file(*path);
  if (!image) return fail(image.error());
  auto rid = add_image(call.host, std::move(*image));
  if (!rid) return fail(rid.error());
  return json::Value(*rid);
}

Result<ImageResource*> image_of(CommandCall& call) {
  auto rid = rid_argument(call.args);
  if (!rid) return fail(rid.error());
  auto* image = call.host.resources().find_as<ImageResource>(*rid);
  if (!image) return fail("Image not found: " + std::to_string(*rid) + " is no image of the page");
  return image;
}

CommandAnswer image_rgba(CommandCall& call) {
  auto image = image_of(call);
  if (!image) return fail(image.error());
  json::Value bytes = json::Array{};
  bytes.if_array()->reserve((*image)->rgba.size());
  for (char c : (*image)->rgba) bytes.push_back(json::Value(static_cast<unsigned char>(c)));
  return bytes;
}

CommandAnswer image_size(CommandCall& call) {
  auto image = image_of(call);
  if (!image) return fail(image.error());
  return size_json({(*image)->width, (*image)->height});
}

CommandAnswer resources_close(CommandCall& call) {
  auto rid = rid_argument(call.args);
  if (!rid) return fail(rid.error());
  PageResources& resources = call.host.resources();
  const bool was_window_menu = resources.window_menu == *rid;
  if (!resources.close(*rid)) return fail("Resource not found: " + std::to_string(*rid));
  // A menu bar whose menu is closed goes with it.
  if (was_window_menu) (void)call.host.set_window_menu({}, {});
  return json::Value();
}

constexpr CommandRow kRows[] = {
    {"plugin:path|basename", path_basename},
    {"plugin:path|dirname", path_dirname},
    {"plugin:path|extname", path_extname},
    {"plugin:path|is_absolute", path_is_absolute},
    {"plugin:path|join", path_join},
    {"plugin:path|normalize", path_normalize},
    {"plugin:path|resolve", path_resolve},
    {"plugin:path|resolve_directory", path_resolve_directory},
    {"plugin:image|new", image_new},
    {"plugin:image|from_bytes", image_from_bytes},
    {"plugin:image|from_path", image_from_path},
    {"plugin:image|rgba", image_rgba},
    {"plugin:image|size", image_size},
    {"plugin:resources|close", resources_close},
};

}  // namespace

std::span<const CommandRow> file_command_rows() { return kRows; }

Result<ImageResource> decode_png(std::string_view bytes) {
  if (!bytes.starts_with(kPngSignature))
    return fail(
        std::string("Image unreadable: only PNG images are read, and these bytes are none"));
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  if (!ctx) return fail(std::string("Image unreadable: out of memory"));
  spng_set_chunk_limits(ctx.get(), kMaxImagePixels * 4, kMaxImagePixels * 4);
  spng_ihdr ihdr{};
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
      rc != 0 || (rc = spng_get_ihdr(ctx.get(), &ihdr)) != 0) {
    return fail("Image unreadable: " + std::string(spng_strerror(rc)));
  }
  if (auto checked = check_pixels(ihdr.width, ihdr.height); !checked) return fail(checked.error());
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0)
    return fail("Image unreadable: " + std::string(spng_strerror(rc)));
  ImageResource image{ihdr.width, ihdr.height, std::string(size, '\0')};
  if (int rc = spng_decode_image(ctx.get(), image.rgba.data(), image.rgba.size(), SPNG_FMT_RGBA8,
                                 SPNG_DECODE_TRNS);
      rc != 0) {
    return fail("Image unreadable: " + std::string(spng_strerror(rc)));
  }
  return image;
}

Result<ImageResource> image_argument(CommandHost& host, const json::Value& value) {
  if (auto rid = value.as_u64()) {
    auto* image = *rid <= UINT32_MAX
                      ? host.resources().find_as<ImageResource>(static_cast<uint32_t>(*rid))
                      : nullptr;
    if (!image)
      return fail("Image not found: " + std::to_string(*rid) + " is no image of the page");
    return *image;
  }
  if (const std::string* path = value.if_string()) return read_png_file(path_from_utf8(*path));
  if (value.get("rgba")) return raw_image(value);
  json::Value wrapped;
  wrapped["icon"] = value;
  auto bytes = bytes_argument(wrapped, "icon");
  if (!bytes) {
    return fail(
        bad_argument("icon", "an image's number, a path, PNG bytes or {rgba, width, height}")
            .error());
  }
  return decode_png(*bytes);
}

}  // namespace tavro::platform
