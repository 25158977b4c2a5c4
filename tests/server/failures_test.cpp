// The service under faults, seen from outside: a full disk and a read-only
// data folder (a tiny tmpfs and a read-only bind mount in a mount namespace of
// the server's own, which also works as root), a run killed mid-write, files
// on the wrong routes or broken off, missing files and sheets, and the
// command line's answers and exit codes.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/docx/docx.h"
#include "core/pptx/pptx.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/unicode.h"
#include "core/util/zip.h"
#include "core/xlsx/xlsx.h"
#include "document_fixtures.h"
#include "http_client.h"
#include "service_process.h"
#include "test_files.h"

namespace tavro::server_test {
namespace {

// A missing reply is recorded as a failed expectation and replaced by an empty HttpReply, so the
// calling test goes on to its own checks instead of reading an empty optional.
HttpReply must(std::optional<HttpReply> reply) {
  EXPECT_TRUE(reply.has_value()) << "no reply";
  return reply.value_or(HttpReply{});
}
HttpReply get(std::string_view target) { return must(request(kPort, "GET", target, {}, {})); }
HttpReply post(std::string_view target, std::string_view body) {
  return must(request(kPort, "POST", target, body, {}));
}

// A body that is not JSON fails the test, showing its first 300 bytes, and yields a default value.
// Callers can still look up members in it without stopping.
json::Value parsed(const HttpReply& reply) {
  auto value = json::parse(reply.body);
  EXPECT_TRUE(value) << reply.body.substr(0, 300);
  return value.value_or(json::Value());
}

// Returns a reference into `value`, or to one shared null value when the key is absent, so an
// absent key and an explicit null look the same. The result must not outlive `value`: when called
// on a temporary such as parsed(...), use it within the same statement.
const json::Value& member(const json::Value& value, std::string_view key) {
  static const json::Value missing;
  const json::Value* found = value.get(key);
  return found ? *found : missing;
}

std::string text_of(const json::Value& value, std::string_view key) {
  const auto* found = member(value, key).if_string();
  return found ? *found : std::string("<none>");
}

// The body the import routes take: the name and the bytes travel in one JSON object, with the
// bytes in base64 because JSON strings cannot carry arbitrary binary.
std::string import_body(std::string_view filename, std::string_view bytes) {
  json::Value body;
  body["filename"] = filename;
  body["base64"] = base64_encode(bytes);
  return json::to_string(body);
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty expected
// text also shows that the file exists.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Letters that deflate hardly at all, so a document takes room on disk.
std::string random_letters(size_t count, uint32_t seed) {
  // The generator is seeded by the caller and its sequence is fixed by the C++ standard, so the
  // same seed gives the same letters on every run. Different seeds keep two documents from sharing
  // content.
  std::mt19937 random(seed);
  std::string out(count, ' ');
  for (auto& c : out) c = static_cast<char>('a' + random() % 26);
  return out;
}

// The entries of a package, each possibly rewritten, as a new package.
std::string rewritten(const std::string& package,
                      const std::function<std::string(const std::string&, std::string)>& edit) {
  // Entry order and names are kept. `edit` gets the name and the unpacked data, and returns what
  // to store: the data as it came for entries it leaves alone. Writing a new archive keeps sizes
  // and checksums right for the edited parts, so a test damages only the content and not the ZIP
  // around it.
  auto archive = zip::Archive::open(package);
  EXPECT_TRUE(archive);
  zip::Writer writer;
  for (size_t i = 0; i < archive->size(); ++i) {
    const std::string name = archive->entry(i).name;
    auto data = archive->read(i);
    EXPECT_TRUE(data) << name;
    EXPECT_TRUE(writer.add(name, edit(name, std::move(*data)))) << name;
  }
  auto bytes = writer.finish();
  EXPECT_TRUE(bytes);
  return bytes.value_or(std::string());
}

// Every file under `dir` whose name starts with `prefix`.
std::vector<fs::path> named_like(const fs::path& dir, std::string_view prefix) {
  // The walk uses the error_code forms and does not throw when a folder is missing or vanishes
  // while the server works in it; it then returns what it has found so far. The kill tests rely on
  // this, as they poll folders that are changing. Directories whose name matches are returned too.
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  return found;
}

// Gives the id of a process that has certainly ended: the child exits at once and waitpid reaps
// it. Linux hands out ids in rising order, so this one is not soon taken by another process.
uint64_t ended_process_id() {
  pid_t pid = fork();
  // _exit skips the exit handlers and the buffered output that the child copied from the test
  // program, which would otherwise run or be printed twice.
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return static_cast<uint64_t>(pid);
}

// --- A mount namespace of the server's own ---------------------------------------------

// In the child before the program starts: a mount namespace of its own (a user
// namespace first when not root), then `mount_it`. Exits 125 when the system
// allows neither, which the test sees as a server that never came up.
std::function<void()> in_own_mounts(std::function<bool()> mount_it) {
  // `mount_it` is copied into the returned function, which may run long after this call. Whatever
  // `mount_it` itself captured by reference must still be alive then.
  return [mount_it] {
    // A mount namespace alone needs privilege, so this first try succeeds for root. Other users
    // get one only together with a user namespace in which they count as root.
    if (unshare(CLONE_NEWNS) != 0) {
      // The ids are read before unshare, because inside a new user namespace without a mapping
      // getuid and getgid give the overflow id instead of the real one.
      const uid_t uid = getuid();
      const gid_t gid = getgid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(125);
      // The kernel refuses an unprivileged write to gid_map until setgroups is denied, so this
      // comes first. Each stream is a temporary that closes at the end of its statement, so the
      // three writes reach the kernel in this order.
      std::ofstream("/proc/self/setgroups") << "deny";
      // The format is inside id, outside id, count: for user 1000 the line reads "0 1000 1", so
      // the process is root inside the namespace while its files still belong to user 1000
      // outside.
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // A new mount namespace starts with the propagation of the old one, and on many systems the
    // root is shared. Making the whole tree private first keeps what `mount_it` mounts from
    // appearing in the host's namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(125);
    if (!mount_it()) _exit(125);
  };
}

// Tries the namespace steps in a throwaway child, so the test process keeps its own mounts. The
// mount step does nothing here: only a normal exit with 0 counts, and a 125 from in_own_mounts
// makes the calling test skip.
bool mounts_work() {
  pid_t pid = fork();
  if (pid == 0) {
    in_own_mounts([] { return true; })();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Builds the three sample documents afresh to learn how much room they take on a file system, so
// the disk limit follows the samples when they change.
size_t sample_bytes() {
  auto docx = docx::create_sample_docx();
  auto xlsx = xlsx::create_sample_xlsx();
  auto pptx = pptx::create_sample_pptx();
  // Each file takes whole pages.
  auto pages = [](size_t n) { return (n + 4095) / 4096 * 4096; };
  // Rounding up to pages matters because tmpfs allocates whole pages: 5000 bytes count as 8192,
  // while exactly 4096 stay 4096.
  return pages(docx->bytes.size()) + pages(xlsx->bytes.size()) + pages(pptx->bytes.size());
}

TEST(ServiceFaults, AFullDiskIsToldAndNothingHalfWrittenStays) {
  if (!mounts_work()) GTEST_SKIP() << "no mount namespace can be made here";
  // Room for the samples and two pages more (one for the signing key), nothing else.
  const std::string size = std::to_string(sample_bytes() + 2 * 4096);
  // Filled by the setup callback with the server's data folder and read by the mount step, which
  // holds it by reference. The setup must therefore run before the child mounts.
  fs::path data;
  Server server(
      {}, {}, [&](const fs::path& dir) { data = dir; }, in_own_mounts([&] {
        // The tmpfs covers the data folder inside the server's namespace only. The test process
        // still sees the plain folder beneath, so this test asks the server what is stored instead
        // of looking on disk.
        return mount("tmpfs", data.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
      }));
  ASSERT_TRUE(server.ready) << server.output();

  // A random choice among 26 letters carries about 4.7 bits, so 400000 of them need some 235 KB
  // however well they are packed, far more than the two spare pages (8192 bytes).
  const std::string big = docx_bytes({random_letters(400000, 1)});
  auto imported = post("/api/ooxml/docx/import", import_body("big.docx", big));
  // Reading the document and keeping a workspace copy are judged apart: the import answers 200,
  // and the failed copy is told in `saved` and `save_error`.
  ASSERT_EQ(imported.status, 200) << imported.body.substr(0, 300);
  auto reply = parsed(imported);
  EXPECT_EQ(member(reply, "saved"), json::Value(false));
  EXPECT_EQ(text_of(reply, "save_error"),
            "Failed saving file to workspace: No space left on device");
  EXPECT_TRUE(member(reply, "document").is_object());  // the document still comes back

  // Export follows the same rule as import: the caller still gets an answer with 200, and only
  // `saved` tells that no copy was kept.
  auto exported = post(
      "/api/ooxml/docx/export",
      json::to_string(json::to_value(docx_payload("copia.docx", {random_letters(400000, 2)}))));
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 300);
  EXPECT_EQ(member(parsed(exported), "saved"), json::Value(false));

  // The vault snapshot is whole or absent.
  auto synced = post("/api/ooxml/workspace/sync-vault", "");
  // Storing is the whole purpose of a sync, so here a full disk is the route's own failure and not
  // a note in a good reply.
  EXPECT_EQ(synced.status, 500) << synced.body;
  EXPECT_NE(text_of(parsed(synced), "error").find("No space left on device"), std::string::npos)
      << synced.body;

  auto listing = parsed(get("/api/ooxml/workspace/files"));
  const auto* files = member(listing, "files").if_array();
  ASSERT_TRUE(files && !files->empty());
  EXPECT_EQ(files->size(), 3u);  // the samples only: nothing half-written is listed

  const std::string& log = server.output();
  EXPECT_NE(
      log.find(
          "Tavro: workspace copy of big.docx not saved: Failed saving file to workspace: No space "
          "left on device\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("Tavro: 500 POST /api/ooxml/workspace/sync-vault: "), std::string::npos)
      << log;
}

TEST(ServiceFaults, AReadOnlyDataFolderIsTold) {
  if (!mounts_work()) GTEST_SKIP() << "no mount namespace can be made here";
  fs::path data;
  Server server(
      {}, {},
      [&](const fs::path& dir) {
        data = dir;
        // Written while the folder can still be changed. The sanitize request below needs an
        // existing file, so that it fails on writing with 500 and not on a missing document with
        // 404.
        write_file(dir / "workspace_files" / "nota.docx", docx_bytes({"Riservato"}));
      },
      in_own_mounts([&] {
        // Two calls are needed: Linux ignores MS_RDONLY when a bind mount is first made, so the
        // folder is bound onto itself and then remounted read-only. With MS_BIND the remount
        // changes this mount point alone, not the file system beneath it. Unlike permission bits,
        // this also stops root from writing.
        return mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
                   0;
      }));
  ASSERT_TRUE(server.ready) << server.output();
  // The samples could not be seeded, and it was said.
  EXPECT_NE(server.output().find("Tavro: sample document "), std::string::npos) << server.output();

  auto imported = post("/api/ooxml/xlsx/import",
                       import_body("conti.xlsx", xlsx_bytes({{"Conti", {{"A1", "7"}}}})));
  ASSERT_EQ(imported.status, 200) << imported.body.substr(0, 300);
  auto reply = parsed(imported);
  EXPECT_EQ(member(reply, "saved"), json::Value(false));
  EXPECT_NE(text_of(reply, "save_error").find("Read-only file system"), std::string::npos)
      << imported.body.substr(0, 300);

  // Making the PDF needs no room in the workspace, so it succeeds with 200 while its copy is
  // reported as not saved.
  auto pdf = post("/api/ooxml/docx/export-pdf",
                  json::to_string(json::to_value(docx_payload("Nota", {"Testo"}))));
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(member(parsed(pdf), "saved"), json::Value(false));
  EXPECT_EQ(post("/api/ooxml/workspace/sync-vault", "").status, 500);
  // Sanitising and patching are stores: their failure is the route's.
  auto sanitized = post("/api/ooxml/sanitize", R"({"filename":"nota.docx"})");
  EXPECT_EQ(sanitized.status, 500) << sanitized.body.substr(0, 300);
  EXPECT_NE(text_of(parsed(sanitized), "error").find("Read-only file system"), std::string::npos);
  EXPECT_NE(server.output().find(
                "Tavro: 500 POST /api/ooxml/sanitize: Failed saving file to workspace: "),
            std::string::npos)
      << server.output();
}

TEST(ServiceFaults, NamesTooLongForTheFileSystemAreTold) {
  Server server;
  ASSERT_TRUE(server.ready);
  // The name is 305 bytes long, beyond the 255 that common Linux file systems allow for one path
  // component.
  const std::string name = std::string(300, 'n') + ".pptx";
  auto imported = post("/api/ooxml/pptx/import", import_body(name, pptx_bytes({"Uno"})));
  ASSERT_EQ(imported.status, 200) << imported.body.substr(0, 300);
  auto reply = parsed(imported);
  EXPECT_EQ(member(reply, "saved"), json::Value(false));
  EXPECT_EQ(text_of(reply, "save_error"), "Failed saving file to workspace: File name too long");
  // A store that worked says so too.
  auto stored =
      parsed(post("/api/ooxml/pptx/import", import_body("breve.pptx", pptx_bytes({"Uno"}))));
  // On success both fields are still checked: `saved` is true and `save_error` is null or absent,
  // which member() does not tell apart.
  EXPECT_EQ(member(stored, "saved"), json::Value(true));
  EXPECT_EQ(member(stored, "save_error"), json::Value());
}

// --- What a killed run leaves ---------------------------------------------------------

TEST(ServiceFaults, LeftoversOfAKilledRunAreRemovedAtStart) {
  // The leftover names carry a process id. One that has ended marks them as belonging to a run
  // that is over and not to a server still at work.
  const std::string dead = std::to_string(ended_process_id());
  const fs::path outside = make_temp_dir("out");
  // Everything is planted before the server starts, since the cleanup under test happens at start.
  Server server({}, {}, [&](const fs::path& data) {
    write_file(data / "workspace_files" / (".tavro-save-" + dead + ".3-report.docx"), "half");
    // Shares the prefix of the temporary files but has no process id after it, so the cleanup must
    // leave it alone.
    write_file(data / "workspace_files" / ".tavro-save-list.txt", "the user's own file");
    write_file(data / "workspace_vault" / "vault_snap_1700000000" / "a.docx", "half a snapshot");
    // An empty marker named after the process sits inside the snapshot folder and shows that its
    // copying never finished. The whole folder is expected to go, not just the marker.
    write_file(data / "workspace_vault" / "vault_snap_1700000000" / (".tavro-sync-" + dead), "");
    write_file(outside / (".tavro-save-" + dead + ".8-out.docx"), "half");
    // The note is named after the process and the save number, "<id>.8", matching the temporary
    // file ".tavro-save-<id>.8-out.docx", and holds the folder where that file lies. It lets the
    // next start find a leftover outside the data folder.
    write_file(data / "pending_saves" / (dead + ".8"), outside.string());
  });
  ASSERT_TRUE(server.ready);
  // The search includes the process id, because the user's .tavro-save-list.txt is meant to stay
  // and would match the shorter prefix.
  EXPECT_TRUE(named_like(server.data_dir, ".tavro-save-" + dead).empty());
  EXPECT_TRUE(named_like(outside, ".tavro-save-").empty());
  EXPECT_FALSE(fs::exists(server.data_dir / "workspace_vault" / "vault_snap_1700000000"));
  EXPECT_EQ(file_text(server.workspace() / ".tavro-save-list.txt"), "the user's own file");
  // The counts follow from the setup: one temporary file in the workspace and one in the outside
  // folder make 2, and the marked snapshot makes 1.
  EXPECT_NE(server.output().find(
                "Tavro: removed what an interrupted run left: 2 temporary file(s), 1 incomplete "
                "vault snapshot(s)\n"),
            std::string::npos)
      << server.output();
  fs::remove_all(outside);
}

TEST(ServiceFaults, KilledMidSyncAndMidSaveTheNextStartCleansUp) {
  Server server({}, {}, [](const fs::path& data) {
    // 24 files of 4 MiB give the sync 96 MiB to copy, so that it lasts long enough to be seen
    // under way.
    for (int i = 0; i < 24; ++i) {
      write_file(data / "workspace_files" / ("bulk" + std::to_string(i) + ".docx"),
                 random_letters(4 << 20, i));
    }
  });
  ASSERT_TRUE(server.ready);
  const fs::path vault = server.data_dir / "workspace_vault";
  bool caught_sync = false;
  // Catching the sync is a race that can be lost, so it is tried up to five times. Each round ends
  // with a restarted server, ready for the next.
  for (int attempt = 0; attempt < 5 && !caught_sync; ++attempt) {
    // The reply is ignored: when the kill lands as intended, the connection breaks before any
    // answer.
    std::thread sync(
        [] { (void)request(kPort, "POST", "/api/ooxml/workspace/sync-vault", "", {}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls without sleeping so as not to miss a short-lived marker. A sync that ends unseen
    // leaves the loop running until the 20 second deadline.
    while (!caught_sync && std::chrono::steady_clock::now() < deadline) {
      caught_sync = !named_like(vault, ".tavro-sync-").empty();
    }
    if (caught_sync) server.restart();  // kill -9 with the snapshot half copied
    // When the sync was caught, the restart above comes first and cuts the request short;
    // otherwise the request is left to finish before the restart below. The join must precede the
    // ASSERT, since returning with a joinable std::thread ends the whole program.
    sync.join();
    if (!caught_sync) server.restart();
    ASSERT_TRUE(server.ready);
  }
  ASSERT_TRUE(caught_sync) << "the sync was never seen under way";
  // Rounds that missed the moment may leave whole snapshots behind, so the vault need not be
  // empty. What matters is that each folder still there has its manifest.
  for (const auto& folder : fs::directory_iterator(vault)) {
    EXPECT_TRUE(fs::exists(folder.path() / "manifest_sha256.json")) << folder.path();
  }

  const fs::path outside = make_temp_dir("save");
  json::Value body;
  body["path"] = (outside / "grande.docx").string();
  // 64 MiB of letters become 89,478,488 characters in base64. The size keeps the temporary file on
  // disk long enough to be noticed.
  body["base64"] = base64_encode(random_letters(64 << 20, 99));
  // Built once, outside the loop: the threads hold it by reference and are joined before it goes
  // away.
  const std::string text = json::to_string(body);
  bool caught_save = false;
  for (int attempt = 0; attempt < 5 && !caught_save; ++attempt) {
    std::thread save([&] { (void)request(kPort, "POST", "/api/ooxml/os/save-path", text, {}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!caught_save && std::chrono::steady_clock::now() < deadline) {
      caught_save = !named_like(outside, ".tavro-save-").empty();
    }
    // Restarts whether or not the temporary file was seen, and before the join, so a save still
    // running is cut off instead of waited for.
    server.restart();
    save.join();
    ASSERT_TRUE(server.ready);
  }
  ASSERT_TRUE(caught_save) << "the save was never seen under way";
  // These checks look at the state after the last restart: the half-written file is gone from the
  // outside folder, and its note is gone from pending_saves as well.
  EXPECT_TRUE(named_like(outside, ".tavro-save-").empty());
  EXPECT_TRUE(named_like(server.data_dir, ".tavro-save-").empty());
  EXPECT_TRUE(fs::is_empty(server.data_dir / "pending_saves"));
  fs::remove_all(outside);
}

// --- Files that are not what the route reads --------------------------------------------

class Routes : public ::testing::Test {
 protected:
  // One server serves the whole suite, so its workspace gathers files from test to test. A test
  // that checks for absence needs a name that no other test stores.
  static void SetUpTestSuite() { server_ = new Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no test sends requests to a server
  // that did not come up.
  void SetUp() override { ASSERT_TRUE(server_->ready); }
  // Looks at the workspace folder on disk, not at the server's listing, so a stray file would be
  // noticed even if the server did not list it.
  static bool stored(std::string_view name) {
    return fs::exists(server_->workspace() / std::string(name));
  }
  static Server* server_;
};
Server* Routes::server_ = nullptr;

TEST_F(Routes, AnotherFormatIsRefusedSayingWhatTheFileIs) {
  const std::string docx = docx_bytes({"Lettera"});
  zip::Writer archive;  // a ZIP of other things: no document is made up from it
  ASSERT_TRUE(archive.add("a.png", "png"));
  const std::string pictures = *archive.finish();
  // In each case the file name fits the route and only the content does not, so the refusal must
  // come from reading the bytes. The escapes are UTF-8 for accented Italian letters, and the
  // messages are compared byte for byte.
  struct Case {
    std::string route, name, bytes;
    std::string error;
  } cases[] = {
      {"xlsx/import", "lettera.xlsx", docx,
       "Formato non corrispondente: lettera.xlsx \xC3\xA8 un documento di testo DOCX, non un "
       "foglio di calcolo (XLSX, "
       "ODS)"},
      {"pptx/import", "lettera.pptx", docx,
       "Formato non corrispondente: lettera.pptx \xC3\xA8 un documento di testo DOCX, non una "
       "presentazione (PPTX, "
       "ODP)"},
      {"odf/import-odt", "conti.odt", ods_bytes({{"Conti", {{"A1", "1"}}}}),
       "Formato non corrispondente: conti.odt \xC3\xA8 un foglio di calcolo ODS, non un documento "
       "di testo (DOCX, "
       "ODT)"},
      {"docx/import", "foto.docx", pictures,
       "Formato non corrispondente: foto.docx \xC3\xA8 un archivio ZIP che non \xC3\xA8 un "
       "documento OOXML o "
       "OpenDocument, non un documento di testo (DOCX, ODT)"},
  };
  for (const auto& c : cases) {
    auto reply = post("/api/ooxml/" + c.route, import_body(c.name, c.bytes));
    EXPECT_EQ(reply.status, 415) << c.route;
    EXPECT_EQ(text_of(parsed(reply), "error"), c.error) << c.route;
    // A refused import must leave no copy behind, or the workspace would hold a file under a
    // misleading name.
    EXPECT_FALSE(stored(c.name)) << c.route;
  }
}

TEST_F(Routes, TheContentDecidesWithinTheFamilyAndTheNameIsCorrected) {
  // B1 holds a formula over A1, so its display of 40 (20 * 2) shows that the spreadsheet was read
  // and calculated, not merely accepted.
  const std::string ods = ods_bytes({{"Conti", {{"A1", "20"}, {"B1", "=A1*2"}}}});
  // An OpenDocument spreadsheet under a name that says XLSX, on either path.
  for (std::string route : {"odf/import-ods", "xlsx/import"}) {
    auto reply = post("/api/ooxml/" + route, import_body("conti.xlsx", ods));
    ASSERT_EQ(reply.status, 200) << route << ": " << reply.body.substr(0, 300);
    auto value = parsed(reply);
    // Walks the reply from the workbook to its first sheet, the cell map, cell B1 and its shown
    // text.
    EXPECT_EQ(text_of(member(member(member(member(value, "workbook"), "sheets").if_array()->front(),
                                    "cells"),
                             "B1"),
                      "display"),
              "40");
    const auto* warnings = member(value, "warnings").if_array();
    ASSERT_TRUE(warnings && warnings->size() == 1) << reply.body.substr(0, 300);
    EXPECT_EQ(*warnings->front().if_string(),
              "conti.xlsx: il nome indica una cartella di lavoro XLSX ma il contenuto \xC3\xA8 un "
              "foglio di calcolo "
              "ODS; letto come ods");
  }
  // Stored under that name, it opens from the workspace the same way.
  auto opened = parsed(post("/api/ooxml/workspace/open", R"({"filename":"conti.xlsx"})"));
  // Depends on the imports above having stored conti.xlsx: its bytes are still ODS, so the format
  // is "odf" whatever the name says.
  EXPECT_EQ(text_of(opened, "format"), "odf");
  ASSERT_TRUE(member(opened, "warnings").is_array());
}

TEST_F(Routes, AnOpenReadsTheContentAsWhatItIsAndSaysTheNameDiffers) {
  zip::Writer archive;
  ASSERT_TRUE(archive.add("a.png", "png"));
  const std::string pictures = *archive.finish();
  const fs::path disk = make_temp_dir("disk");
  struct Case {
    std::string name, bytes;
    std::string kind, format;  // of the reply; kind empty: an error
    std::string said;          // the warning, or how the error starts
    // Most cases open with 200 on both routes. The two routes part ways for testo.docx: 400 from
    // the workspace, 404 by path.
    int workspace_status = 200, disk_status = 200;
  } cases[] = {
      {"lettera.xlsx", docx_bytes({"Lettera"}), "docx", "ooxml",
       "lettera.xlsx: il nome indica una cartella di lavoro XLSX ma il contenuto \xC3\xA8 un "
       "documento di testo DOCX; letto come docx"},
      {"conti.docx", xlsx_bytes({{"Conti", {{"A1", "1"}}}}), "xlsx", "ooxml",
       "conti.docx: il nome indica un documento di testo DOCX ma il contenuto \xC3\xA8 una "
       "cartella di lavoro XLSX; letto come xlsx"},
      {"nota.docx", odt_bytes("Nota", {"testo"}), "docx", "odf",
       "nota.docx: il nome indica un documento di testo DOCX ma il contenuto \xC3\xA8 un "
       "documento di testo ODT; letto come odt"},
      {"slide.odp", pptx_bytes({"Prima"}), "pptx", "ooxml",
       "slide.odp: il nome indica una presentazione ODP ma il contenuto \xC3\xA8 una "
       "presentazione PPTX; letto come pptx"},
      // A name that says what the file is brings no warning.
      {"giusta.pptx", pptx_bytes({"Prima"}), "pptx", "ooxml", ""},
      // What is no document at all is refused as before.
      {"testo.docx", "solo testo", "", "", "Invalid .docx ZIP archive: ", 400, 404},
      {"foto.xlsx", pictures, "", "",
       "Formato non corrispondente: foto.xlsx \xC3\xA8 un archivio ZIP che non \xC3\xA8 un "
       "documento OOXML o OpenDocument",
       415, 415},
  };
  for (const auto& c : cases) {
    // Written straight to disk, past the import routes, so that files an import would refuse can
    // be opened too. The second copy lies outside the workspace, for the route that takes a path.
    write_file(server_->workspace() / c.name, c.bytes);
    write_file(disk / c.name, c.bytes);
    json::Value by_path;
    by_path["path"] = (disk / c.name).string();
    const struct {
      std::string route, body;
      int status;
    } opens[] = {
        {"workspace/open", R"({"filename":")" + c.name + R"("})", c.workspace_status},
        {"os/open-path", json::to_string(by_path), c.disk_status},
    };
    for (const auto& open : opens) {
      const std::string where = open.route + " " + c.name;
      auto reply = post("/api/ooxml/" + open.route, open.body);
      ASSERT_EQ(reply.status, open.status) << where << ": " << reply.body.substr(0, 300);
      auto value = parsed(reply);
      // For errors only the start is compared, because the message may go on with further detail.
      if (c.kind.empty()) {
        EXPECT_TRUE(text_of(value, "error").starts_with(c.said)) << where << ": " << reply.body;
        continue;
      }
      EXPECT_EQ(text_of(value, "kind"), c.kind) << where;
      EXPECT_EQ(text_of(value, "format"), c.format) << where;
      EXPECT_EQ(text_of(value, "filename"), c.name) << where;
      // The model's key follows the kind and not the original format: an ODT file comes back with
      // kind "docx", and so under "document".
      const std::string model_key = c.kind == "docx"   ? "document"
                                    : c.kind == "xlsx" ? "workbook"
                                                       : "presentation";
      EXPECT_TRUE(member(value, model_key).is_object()) << where;
      if (c.said.empty()) {
        EXPECT_TRUE(member(value, "warnings").is_null()) << where << ": " << reply.body;
        continue;
      }
      const auto* warnings = member(value, "warnings").if_array();
      ASSERT_TRUE(warnings && warnings->size() == 1) << where << ": " << reply.body.substr(0, 300);
      EXPECT_EQ(*warnings->front().if_string(), c.said) << where;
    }
  }
  fs::remove_all(disk);
}

TEST_F(Routes, APartThatBreaksOffIsReadAsFarAsItGoesAndTold) {
  std::vector<std::pair<std::string, std::string>> cells;
  // Two cells in each of 199 rows make 398 cells, well beyond the 118 kept by the cut.
  for (int row = 1; row <= 199; ++row) {
    cells.push_back({"A" + std::to_string(row), std::to_string(row)});
    cells.push_back({"B" + std::to_string(row), "testo " + std::to_string(row)});
  }
  const std::string whole = xlsx_bytes({{"Dati", cells}});
  // The sheet's text cut after its 118th cell.
  const std::string cut = rewritten(whole, [](const std::string& name, std::string data) {
    if (name != "xl/worksheets/sheet1.xml") return data;
    size_t at = 0;
    // Each search starts just past the previous closing cell tag, and 4 is the length of that tag.
    // After 118 rounds `at` is the offset right behind the 118th cell.
    for (int i = 0; i < 118; ++i) at = data.find("</c>", at) + 4;
    // The cut falls between cells, so the 118 before it are whole, while the elements around them,
    // up to the worksheet itself, are left open.
    return data.substr(0, at);
  });
  auto reply = post("/api/ooxml/xlsx/import", import_body("dati.xlsx", cut));
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  auto value = parsed(reply);
  const auto* warnings = member(value, "warnings").if_array();
  ASSERT_TRUE(warnings && warnings->size() == 1) << reply.body.substr(0, 300);
  const std::string warning = *warnings->front().if_string();
  EXPECT_TRUE(warning.starts_with(
      "xl/worksheets/sheet1.xml: la parte si interrompe prima della chiusura di "
      "<worksheet>"))
      << warning;
  // The count in the message must equal the number of cells kept, which shows that nothing before
  // the break was lost.
  EXPECT_TRUE(warning.ends_with("; letto fin l\xC3\xAC: 118 celle")) << warning;
  // The whole file has no warnings.
  EXPECT_TRUE(
      member(parsed(post("/api/ooxml/xlsx/import", import_body("intero.xlsx", whole))), "warnings")
          .is_null());
}

TEST_F(Routes, Utf16PartsAreRead) {
  const std::string utf8 = docx_bytes({"Caff\xC3\xA8 al bar", "Seconda riga"});
  const std::string utf16 = rewritten(utf8, [](const std::string& name, std::string data) {
    // Only the XML parts and the relationship files are re-encoded; other entries would be damaged
    // by it.
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) return data;
    // The byte order mark of little-endian UTF-16, which tells the reader how to take the bytes
    // that follow.
    std::string out = "\xFF\xFE";
    size_t pos = 0;
    while (pos < data.size()) {
      const char32_t c = decode_utf8(data, pos);
      auto unit = [&](char16_t u) {
        // The low byte goes first, matching the mark: U+00E8 is written as E8 00.
        out += std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
      };
      // Code points above U+FFFF need two units. For U+1F600 the rest is 0xF600: its upper bits
      // give 0xD83D and its low ten bits 0xDE00.
      if (c >= 0x10000) {
        unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        unit(static_cast<char16_t>(c));
      }
    }
    return out;
  });
  auto reply = post("/api/ooxml/docx/import", import_body("utf16.docx", utf16));
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  // The reply is UTF-8 again, so the accented word is looked for in its original bytes.
  EXPECT_NE(reply.body.find("Caff\xC3\xA8 al bar"), std::string::npos) << reply.body.substr(0, 600);
  EXPECT_NE(reply.body.find("Seconda riga"), std::string::npos);
  EXPECT_TRUE(member(parsed(reply), "warnings").is_null()) << reply.body.substr(0, 300);
}

// A paragraph with an entity that only the document's DTD declares keeps
// its other text, and the reply names the reference.
TEST_F(Routes, AnEntityTheReaderDoesNotExpandIsToldNotDropped) {
  const std::string plain = docx_bytes({"Prima MARCA dopo", "Seconda riga"});
  const std::string with_entity = rewritten(plain, [](const std::string& name, std::string data) {
    if (name != "word/document.xml") return data;
    // A document type declaration has to stand before the root element, so it is inserted right at
    // the root's opening tag.
    const size_t root = data.find("<w:document");
    data.insert(root, "<!DOCTYPE w:document [<!ENTITY custom \"Quenmar\">]>");
    // Searched only after the insertion, which has shifted every later offset.
    const size_t word = data.find("MARCA");
    return data.replace(word, 5, "&custom; &amp;");
  });
  auto reply = post("/api/ooxml/docx/import", import_body("entita.docx", with_entity));
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  auto value = parsed(reply);
  // The custom reference yields nothing while the predefined ampersand does, so the spaces on both
  // sides of the lost reference meet: two spaces, then the ampersand.
  EXPECT_NE(reply.body.find("Prima  & dopo"), std::string::npos) << reply.body.substr(0, 600);
  EXPECT_NE(reply.body.find("Seconda riga"), std::string::npos);
  const auto* warnings = member(value, "warnings").if_array();
  ASSERT_TRUE(warnings && warnings->size() == 1) << reply.body.substr(0, 300);
  EXPECT_EQ(*warnings->front().if_string(),
            "word/document.xml: riferimento &custom; non espanso (le entit\xC3\xA0 dichiarate in "
            "una DTD non vengono lette); letto il resto del testo");
}

TEST_F(Routes, MissingFilesAndSheetsAreNotMadeUp) {
  for (std::string route : {"sanitize", "patch-entry"}) {
    json::Value body;
    // One body serves both routes; the entry path and the new XML are there for patch-entry.
    body["filename"] = "assente.pptx";
    body["entry_path"] = "docProps/core.xml";
    body["new_xml"] = "<x/>";
    auto reply = post("/api/ooxml/" + route, json::to_string(body));
    EXPECT_EQ(reply.status, 404) << route;
    EXPECT_EQ(text_of(parsed(reply), "error"),
              "Failed reading assente.pptx: No such file or directory")
        << route;
    // Failing to find a document must not create an empty one under its name.
    EXPECT_FALSE(stored("assente.pptx")) << route;
  }
  json::Value batch;
  batch["workbook"] = json::to_value(workbook("conti.xlsx", {{"Conti", {{"A1", "1"}}}}));
  // The workbook in the request has only the sheet "Conti", so the command names one that does not
  // exist. It must be refused, with the present sheets listed, instead of adding the sheet.
  batch["commands"] = *json::parse(R"([{"op":"set_cell","sheet":"Nope","coord":"A1","raw":"9"}])");
  auto refused = post("/api/ooxml/xlsx/batch", json::to_string(batch));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(text_of(parsed(refused), "error"), "Foglio inesistente: Nope (fogli presenti: Conti)");
}

// --- The command line --------------------------------------------------------------------

TEST(CommandLine, HelpUnknownArgumentsAndUnusableVariables) {
  const fs::path data = make_temp_dir("cli");
  // Every run in this test is pointed at a temporary data folder or at a path inside it, so the
  // user's own folder is not touched.
  const std::string data_env = "TAVRO_DATA_DIR=" + data.string();
  for (std::string help : {"--help", "-h"}) {
    auto done = run_program({help}, {data_env}, true);
    EXPECT_EQ(done.exit_code, 0) << help;
    EXPECT_TRUE(done.output.starts_with("Usage: tavro-server [document | tavro://open/<path>]\n"))
        << done.output;
    for (std::string_view shown : {"mcp, --mcp", "--pack-payload", "TAVRO_MAX_BODY_BYTES",
                                   "TAVRO_MCP_ROOT", "VORLA_API_URL", "Exit codes: 0"}) {
      EXPECT_NE(done.output.find(shown), std::string::npos) << shown;
    }
    EXPECT_NE(done.output.find("Data folder: " + data.string() + " (from TAVRO_DATA_DIR)\n"),
              std::string::npos)
        << done.output;
    // Help that was asked for is a normal result: it goes to standard output with exit code 0, and
    // standard error stays empty.
    EXPECT_EQ(done.err, "");
  }
  // Each case gives arguments, extra variables and the first line expected on standard error. The
  // pair "--version" and "--mpc" shows that an unknown argument is refused even after one that is
  // known.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string first_line;
  } cases[] = {
      {{"-v"}, {}, "Unknown argument: -v"},
      {{"--verbose", "x.docx"}, {}, "Unknown argument: --verbose"},
      {{"--version", "--mpc"}, {}, "Unknown argument: --mpc"},
      {{"missing.docx"},
       {},
       "No document to open at start: missing.docx is not an existing .docx, .xlsx, .pptx, .odt, "
       ".ods or .odp file"},
      {{},
       {"TAVRO_MAX_BODY_BYTES=1MB"},
       "Invalid TAVRO_MAX_BODY_BYTES=1MB: expected a whole number of bytes above 0, such as "
       "1048576"},
      {{},
       {"TAVRO_MAX_BODY_BYTES=0"},
       "Invalid TAVRO_MAX_BODY_BYTES=0: expected a whole number of bytes above 0, such as 1048576"},
      {{},
       {"TAVRO_MAX_BODY_BYTES=-5"},
       "Invalid TAVRO_MAX_BODY_BYTES=-5: expected a whole number of bytes above 0, such as "
       "1048576"},
      {{},
       {"TAVRO_MAX_BODY_BYTES=abc"},
       "Invalid TAVRO_MAX_BODY_BYTES=abc: expected a whole number of bytes above 0, such as "
       "1048576"},
      {{},
       {"TAVRO_HEAP_LARGE_PAGES=no"},
       "Invalid TAVRO_HEAP_LARGE_PAGES=no: expected 0 (off) or 1 (on)"},
      {{},
       {"VORLA_API_URL=gateway.local:8080"},
       "Invalid VORLA_API_URL=gateway.local:8080: expected an http:// or https:// address"},
      {{},
       {"TAVRO_TTF_PATH=/no/such/font.ttf"},
       "Invalid TAVRO_TTF_PATH=/no/such/font.ttf: not a font file that can be read"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env.push_back(data_env);
    auto done = run_program(c.args, env, true);
    EXPECT_EQ(done.exit_code, 2) << c.first_line;
    // Only the first line is compared, because some errors are followed by more text, such as the
    // usage after an unknown option.
    EXPECT_TRUE(done.err.starts_with(c.first_line + "\n")) << done.err;
    EXPECT_EQ(done.output, "") << c.first_line;
  }
  // Unknown options are usage errors: the usage follows on standard error.
  EXPECT_NE(run_program({"-v"}, {data_env}, true).err.find("\nUsage: tavro-server"),
            std::string::npos);
  // A data folder that is a file stops the start, naming it.
  write_file(data / "not-a-folder", "x");
  auto file_as_folder =
      run_program({}, {"TAVRO_DATA_DIR=" + (data / "not-a-folder").string()}, true);
  EXPECT_EQ(file_as_folder.exit_code, 2);
  // The whole of standard error is compared here, so nothing may follow the message: an unusable
  // folder does not bring up the usage text.
  EXPECT_EQ(file_as_folder.err,
            "Unusable TAVRO_DATA_DIR=" + (data / "not-a-folder").string() + ": not a folder\n");
  fs::remove_all(data);
}

}  // namespace
}  // namespace tavro::server_test
