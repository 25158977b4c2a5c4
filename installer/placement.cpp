#include "installer/placement.h"

#include <random>
#include <system_error>
#include <unordered_set>

#include "core/util/path_text.h"
#include "installer/integration.h"
#include "platform/platform.h"

namespace tavro::installer {

namespace fs = std::filesystem;

namespace {

std::string fresh_tag() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string tag;
  for (int i = 0; i < 12; ++i) tag.push_back(kDigits[random() % 16]);
  return tag;
}

// A '/'-separated relative text as a path; a folder's trailing '/' dropped.
fs::path relative_path(std::string_view relative) {
  if (relative.ends_with('/')) relative.remove_suffix(1);
  fs::path out;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    out /= path_from_utf8(relative.substr(0, slash));
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

Result<Placement> Placement::begin(const fs::path& requested) {
  Placement p;
  p.target_ = requested.lexically_normal();
  if (p.target_.filename().empty() && p.target_.has_relative_path())
    p.target_ = p.target_.parent_path();
  const std::string tag = fresh_tag();
  std::error_code ec;
  const auto status = fs::status(p.target_, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      return fail("Failed to create destination directory: " + utf8_from_path(p.target_) +
                  " is not a folder");
    }
    p.staging_ = p.target_ / (".quenmar-staging-" + tag);
    p.replaced_ = p.target_ / (".quenmar-replaced-" + tag);
  } else {
    p.target_is_new_ = true;
    std::vector<fs::path> missing;
    for (fs::path up = p.target_.parent_path(); !up.empty() && !fs::exists(up, ec);
         up = up.parent_path()) {
      missing.push_back(up);
      if (up == up.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      fs::create_directory(*it, ec);
      if (ec) {
        return fail("Failed to create destination directory: " + utf8_from_path(*it) + ": " +
                    os_error_text(ec));
      }
      p.made_parents_.push_back(*it);
    }
    p.staging_ =
        p.target_.parent_path() /
        path_from_utf8("." + utf8_from_path(p.target_.filename()) + ".quenmar-staging-" + tag);
  }
  fs::create_directory(p.staging_, ec);
  if (ec) {
    return fail("Failed to create destination directory: " + utf8_from_path(p.staging_) + ": " +
                os_error_text(ec));
  }
  return p;
}

Placement::Placement(Placement&& other) noexcept
    : target_(std::move(other.target_)),
      staging_(std::move(other.staging_)),
      replaced_(std::move(other.replaced_)),
      made_parents_(std::move(other.made_parents_)),
      target_is_new_(other.target_is_new_),
      committed_(other.committed_),
      moved_whole_(other.moved_whole_),
      settled_(other.settled_),
      staged_(std::move(other.staged_)),
      staged_set_(std::move(other.staged_set_)),
      placed_(std::move(other.placed_)),
      placed_set_(std::move(other.placed_set_)),
      done_(std::move(other.done_)) {
  other.settled_ = true;
}

Placement::~Placement() {
  if (!settled_) (void)rollback();
}

void Placement::note_staged(std::string relative) {
  // The folders on the way belong to the payload too; each is noted once,
  // before what it holds.
  for (size_t slash = relative.find('/'); slash != std::string::npos && slash + 1 < relative.size();
       slash = relative.find('/', slash + 1)) {
    std::string folder = relative.substr(0, slash + 1);
    if (staged_set_.insert(folder).second) staged_.push_back(std::move(folder));
  }
  if (staged_set_.insert(relative).second) staged_.push_back(std::move(relative));
}

void Placement::list_placed(const std::string& relative) {
  if (placed_set_.insert(relative).second) placed_.push_back(relative);
}

Status Placement::failed_at(std::string what, const fs::path& path, std::string cause) {
  last_cause_ = cause;
  return fail(std::move(what) + " " + utf8_from_path(path) + ": " + std::move(cause));
}

Status Placement::move_in(const std::string& relative) {
  const fs::path rel = relative_path(relative);
  const fs::path from = staging_ / rel;
  const fs::path to = target_ / rel;
  std::error_code ec;
  if (relative.ends_with('/')) {
    const auto status = fs::status(to, ec);
    if (fs::is_directory(status)) {
      list_placed(relative);
      return {};
    }
    if (fs::exists(status))
      return failed_at("Failed to create directory", to, "a file stands in its place");
    fs::create_directory(to, ec);
    if (ec) return failed_at("Failed to create directory", to, os_error_text(ec));
    done_.push_back({Step::kMadeFolder, to, {}});
    list_placed(relative);
    return {};
  }
  const auto present = fs::symlink_status(to, ec);
  if (fs::is_directory(present))
    return failed_at("Failed to write file", to, "a folder stands in its place");
  fs::path kept;
  if (fs::exists(present) || fs::is_symlink(present)) {
    // One name per step: a file placed twice is set aside twice.
    kept = replaced_ / std::to_string(done_.size());
    fs::create_directories(replaced_, ec);
    if (!ec) fs::rename(to, kept, ec);
    if (ec)
      return failed_at("Failed to write file", to,
                       "the file there cannot be set aside: " + os_error_text(ec));
  }
  fs::rename(from, to, ec);
  if (ec) {
    std::error_code ignored;
    if (!kept.empty()) fs::rename(kept, to, ignored);
    return failed_at("Failed to write file", to, os_error_text(ec));
  }
  done_.push_back({Step::kPlacedFile, to, kept});
  list_placed(relative);
  return {};
}

Status Placement::move_in_one_by_one() {
  for (const auto& relative : staged_) {
    if (auto ok = move_in(relative); !ok) return ok;
  }
  return {};
}

Status Placement::commit() {
  committed_ = true;
  std::error_code ec;
  if (target_is_new_) {
    fs::rename(staging_, target_, ec);
    if (!ec) {
      moved_whole_ = true;
      for (const auto& relative : staged_) list_placed(relative);
      return {};
    }
    // Some systems refuse to rename a folder while a scanner still holds a
    // file in it; the entries then move one by one.
    fs::create_directory(target_, ec);
    if (ec) {
      return fail("Failed to create destination directory: " + utf8_from_path(target_) + ": " +
                  os_error_text(ec));
    }
  }
  return move_in_one_by_one();
}

Status Placement::write_file(const std::string& relative, std::string_view bytes) {
  const fs::path rel = relative_path(relative);
  std::error_code ec;
  if (moved_whole_) {
    // The whole folder is this placement's: a rollback removes it.
    const fs::path to = target_ / rel;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return fail(utf8_from_path(to.parent_path()) + ": " + os_error_text(ec));
    if (auto ok = platform::replace_file_contents(to, bytes); !ok)
      return fail(utf8_from_path(to) + ": " + ok.error());
    const size_t before = staged_.size();
    note_staged(relative);
    for (size_t i = before; i < staged_.size(); ++i) list_placed(staged_[i]);
    return {};
  }
  const fs::path staged = staging_ / rel;
  fs::create_directories(staged.parent_path(), ec);
  if (ec) return fail(utf8_from_path(staged.parent_path()) + ": " + os_error_text(ec));
  if (auto ok = platform::replace_file_contents(staged, bytes); !ok)
    return fail(utf8_from_path(staged) + ": " + ok.error());
  const size_t before = staged_.size();
  note_staged(relative);
  std::vector<std::string> folders;
  for (size_t i = before; i < staged_.size(); ++i) {
    if (staged_[i].ends_with('/')) folders.push_back(staged_[i]);
  }
  for (const auto& folder : folders) {
    if (auto ok = move_in(folder); !ok) return fail(last_cause_);
  }
  if (auto ok = move_in(relative); !ok) return fail(last_cause_);
  return {};
}

Status Placement::rollback() {
  if (settled_) return {};
  settled_ = true;
  std::string trouble;
  auto note = [&](const std::string& text) {
    if (trouble.empty()) trouble = text;
  };
  std::error_code ec;
  bool all_back = true;
  if (target_is_new_ && committed_) {
    // The folder did not exist: everything in it came from here.
    fs::remove_all(target_, ec);
    if (ec) note("could not remove " + utf8_from_path(target_) + ": " + os_error_text(ec));
  } else {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      std::error_code step_ec;
      if (it->step == Step::kMadeFolder) {
        fs::remove_all(it->path, step_ec);
        if (step_ec)
          note("could not remove " + utf8_from_path(it->path) + ": " + os_error_text(step_ec));
        continue;
      }
      fs::remove(it->path, step_ec);
      if (step_ec)
        note("could not remove " + utf8_from_path(it->path) + ": " + os_error_text(step_ec));
      if (it->kept.empty()) continue;
      std::error_code back_ec;
      fs::rename(it->kept, it->path, back_ec);
      if (back_ec) {
        all_back = false;
        note("could not put " + utf8_from_path(it->path) + " back (it is kept as " +
             utf8_from_path(it->kept) + "): " + os_error_text(back_ec));
      }
    }
  }
  fs::remove_all(staging_, ec);
  // What could not be put back stays where it was set aside.
  if (all_back && !replaced_.empty()) fs::remove_all(replaced_, ec);
  for (auto it = made_parents_.rbegin(); it != made_parents_.rend(); ++it) fs::remove(*it, ec);
  if (!trouble.empty()) return fail(trouble);
  return {};
}

void Placement::finish() {
  settled_ = true;
  std::error_code ec;
  if (!replaced_.empty()) fs::remove_all(replaced_, ec);
  fs::remove_all(staging_, ec);
}

}  // namespace tavro::installer
