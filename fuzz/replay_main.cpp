// Replays a fuzz target's corpus through its entry point in an ordinary
// build, so the suite runs every seed through the target's checks (which
// stop the process on a broken rule):
//   replay_<target> FILE_OR_FOLDER...
// Every regular file of a folder is one input, in name order; a target with
// no input at all fails. Targets that write files see a private TMPDIR that
// is removed afterwards.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path given = fs::absolute(argv[i]);
    if (fs::is_directory(given)) {
      for (const auto& entry : fs::directory_iterator(given)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.push_back(given);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "no corpus input given\n");
    return 1;
  }
  // Read everything first: a target may change the working folder.
  std::vector<std::pair<std::string, std::string>> corpus;
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    corpus.emplace_back(path.string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  std::string scratch = (fs::temp_directory_path() / "tavro-replay-XXXXXX").string();
  if (!mkdtemp(scratch.data())) {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return 1;
  }
  setenv("TMPDIR", scratch.c_str(), 1);
  for (const auto& [name, bytes] : corpus) {
    std::printf("%s (%zu bytes)\n", name.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(scratch, ec);
  std::printf("%zu inputs replayed\n", corpus.size());
  return 0;
}
