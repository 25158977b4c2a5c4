// Files put into an install folder as a whole or not at all. New content is
// written into a staging folder first and moved into place only once all of
// it is there; whatever it replaces is kept aside until the operation that
// placed it has succeeded, so that a failure at any later step can give the
// folder back as it was found.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/util/result.h"

namespace tavro::installer {

class Placement {
 public:
  // Makes the staging folder (and the target's missing parents, which a
  // rollback removes again). A target that exists must be a folder. A new
  // target is staged beside itself and moved in by one rename; an existing
  // one is staged inside itself and filled entry by entry.
  static Result<Placement> begin(const std::filesystem::path& target);

  Placement(Placement&& other) noexcept;
  Placement& operator=(Placement&&) = delete;
  Placement(const Placement&) = delete;
  // A placement neither finished nor rolled back is rolled back.
  ~Placement();

  const std::filesystem::path& target() const { return target_; }
  // Where the entry of `relative` (a path below the target) is staged.
  std::filesystem::path staged_path(const std::filesystem::path& relative) const {
    return staging_ / relative;
  }
  // Records a staged entry, '/'-separated below the target, a folder with a
  // trailing '/'. Entries are moved in the order they were recorded, so a
  // folder comes before what it holds.
  void note_staged(std::string relative);

  // Moves everything staged into the target. A folder that stands where a
  // file goes, or a file where a folder goes, stops it: what the user keeps
  // there is never thrown away.
  Status commit();
  // After commit: writes one file into the target, keeping what it replaces.
  // The error is the system's description of the failure.
  Status write_file(const std::string& relative, std::string_view bytes);

  // Every path placed, each once, in the order recorded: files written and
  // folders of the payload ('/' at the end).
  const std::vector<std::string>& placed() const { return placed_; }

  // Gives the target back as it was found: what was placed goes, what was
  // replaced comes back, folders made are removed. The error names what could
  // not be undone.
  Status rollback();
  // Keeps what was placed and lets go of what it replaced.
  void finish();

 private:
  Placement() = default;
  Status move_in(const std::string& relative);
  Status move_in_one_by_one();
  void list_placed(const std::string& relative);
  Status failed_at(std::string what, const std::filesystem::path& path, std::string cause);

  enum class Step { kMadeFolder, kPlacedFile };
  struct Done {
    Step step;
    std::filesystem::path path;
    std::filesystem::path kept;  // what the placed file replaced, set aside; empty if nothing
  };

  std::filesystem::path target_;
  std::filesystem::path staging_;
  std::filesystem::path replaced_;                   // made when the first file is replaced
  std::vector<std::filesystem::path> made_parents_;  // outermost first
  bool target_is_new_ = false;
  bool committed_ = false;
  bool moved_whole_ = false;  // a new target that came in by one rename
  bool settled_ = false;
  std::vector<std::string> staged_;
  std::unordered_set<std::string> staged_set_;
  std::vector<std::string> placed_;
  std::unordered_set<std::string> placed_set_;
  std::string last_cause_;
  std::vector<Done> done_;
};

}  // namespace tavro::installer
