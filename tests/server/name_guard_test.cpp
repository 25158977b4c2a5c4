// Every route that takes a workspace name or a disk path, run by the real
// tavro-server against names that lead elsewhere: "..", absolute paths,
// drive and device names, NUL bytes, separators, and a link in the
// workspace that points out of it. Around the data directory lie sentinel
// documents that those names reach; after every request each sentinel is
// as it was, nothing new lies outside the folders the route may touch, and
// no reply holds a sentinel's text (so none was read).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/docx/docx.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "document_fixtures.h"
#include "http_client.h"
#include "test_files.h"

namespace tavro::server_test {
namespace {

namespace fs = std::filesystem;
constexpr uint16_t kPort = 4399;
// The text of every sentinel document; a reply that holds it read one.
constexpr std::string_view kMarker = "SENTINELLA-FUORI-DAL-WORKSPACE";
constexpr std::string_view kTraversal = "Percorso file non consentito (path traversal bloccato): ";
constexpr std::string_view kReserved = "Nome file non consentito (nome riservato di sistema): ";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a folder holds, entry by entry: a file's bytes, a link's target, or
// "dir"; links are not followed.
using Tree = std::map<std::string, std::string>;

Tree snapshot(const fs::path& root) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string at = fs::relative(it->path(), root).string();
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[at] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[at] = "dir";
    } else {
      tree[at] = "file: " + read_file(it->path());
    }
  }
  return tree;
}

// The entries of `after` that are new or changed against `before`, and those gone.
std::vector<std::string> changes(const Tree& before, const Tree& after) {
  std::vector<std::string> out;
  for (const auto& [at, what] : after) {
    auto it = before.find(at);
    if (it == before.end()) {
      out.push_back("new " + at);
    } else if (it->second != what) {
      out.push_back("changed " + at);
    }
  }
  for (const auto& [at, what] : before) {
    if (!after.contains(at)) out.push_back("gone " + at);
  }
  return out;
}

// The service on a data directory inside `root`, with its working folder
// beside it; killed with the test.
class Service {
 public:
  Service(const fs::path& data_dir, const fs::path& cwd) {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      const std::string data = "TAVRO_DATA_DIR=" + data_dir.string();
      putenv(const_cast<char*>(data.c_str()));
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(TAVRO_SERVER_BIN, TAVRO_SERVER_BIN, nullptr);
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Connection().open(kPort)) {
        ready = true;
        break;
      }
      if (waitpid(pid_, nullptr, WNOHANG) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Service() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready = false;

 private:
  pid_t pid_ = -1;
};

// The layout every test starts from:
//   root/data             the data directory, root/data/workspace_files the workspace
//   root/data/sentinel.docx, root/sentinel.docx, root/outside/sentinel.docx,
//   root/cwd/sentinel.docx (the service's working folder)
//   workspace/inside.docx, workspace/link.docx -> root/outside/sentinel.docx,
//   workspace/dirlink -> root/outside
class NameGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(make_temp_dir("names"));
    sentinel_ = docx_bytes({std::string(kMarker)});
    for (const fs::path& at :
         {root_ / "data" / "sentinel.docx", root_ / "sentinel.docx",
          root_ / "outside" / "sentinel.docx", root_ / "cwd" / "sentinel.docx"}) {
      write_file(at, sentinel_);
    }
    write_file(root_ / "outside" / "sentinel.txt", std::string(kMarker));
    service_ = std::make_unique<Service>(root_ / "data", root_ / "cwd");
    ASSERT_TRUE(service_->ready) << "tavro-server did not start";
    // The samples are seeded by now; the workspace gets its own files next to them.
    write_file(workspace() / "inside.docx", docx_bytes({"Dentro"}));
    fs::create_symlink(root_ / "outside" / "sentinel.docx", workspace() / "link.docx");
    fs::create_symlink(root_ / "outside", workspace() / "dirlink");
  }
  void TearDown() override {
    service_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path workspace() const { return root_ / "data" / "workspace_files"; }

  // Everything outside the workspace, the recent-files manifest and the
  // folder of disk saves in progress aside (the disk routes keep them; a note
  // left in that folder still shows), and the workspace itself.
  Tree outside() const {
    Tree tree = snapshot(root_);
    std::erase_if(tree, [](const auto& entry) {
      return entry.first.starts_with("data/workspace_files") ||
             entry.first == "data/recent_files.json" || entry.first == "data/pending_saves";
    });
    return tree;
  }
  Tree inside() const { return snapshot(workspace()); }

  HttpReply post(std::string_view route, const json::Value& body) {
    auto reply = request(kPort, "POST", route, json::to_string(body));
    EXPECT_TRUE(reply.has_value()) << route << ": no reply";
    return reply.value_or(HttpReply{});
  }

  static std::string error_of(const HttpReply& reply) {
    auto value = json::parse(reply.body);
    const json::Value* error = value ? value->get("error") : nullptr;
    return error && error->if_string() ? *error->if_string()
                                       : "<no error> " + reply.body.substr(0, 200);
  }

  fs::path root_;
  std::string sentinel_;
  std::unique_ptr<Service> service_;
};

// A name the workspace check refuses, and the start of the text it refuses it with.
struct Refused {
  std::string name;
  std::string_view why;
};

std::vector<Refused> refused_names(const fs::path& root) {
  return {
      {"..", kTraversal},
      {".", kTraversal},
      {"../sentinel.docx", kTraversal},
      {"../../sentinel.docx", kTraversal},
      {" ../sentinel.docx ", kTraversal},
      {"..\\sentinel.docx", kTraversal},
      {"..\\..\\sentinel.docx", kTraversal},
      {"a..b.docx", kTraversal},
      {(root / "outside" / "sentinel.docx").string(), kTraversal},
      {"/etc/passwd", kTraversal},
      {"C:\\x.docx", kTraversal},
      {"C:sentinel.docx", kTraversal},
      {"dirlink/sentinel.docx", kTraversal},
      {"a/b.docx", kTraversal},
      {"a\\b.docx", kTraversal},
      {std::string("sentinel.docx\0.txt", 18), kTraversal},
      {std::string("\0", 1), kTraversal},
      {"CON", kReserved},
      {"nul.txt", kReserved},
      {"Com1.docx", kReserved},
      {"LPT9", kReserved},
  };
}

// The body of a route for a workspace name.
json::Value body_for(std::string_view route, std::string_view name) {
  json::Value body;
  body["filename"] = name;
  if (route == "/api/ooxml/patch-entry") {
    body["entry_path"] = "word/document.xml";
    body["new_xml"] = "<w:document/>";
  }
  if (route.ends_with("/import")) body["base64"] = base64_encode(docx_bytes({"Importato"}));
  return body;
}

const std::vector<std::string_view> kNameRoutes = {
    "/api/ooxml/workspace/open", "/api/ooxml/workspace/delete", "/api/ooxml/sanitize",
    "/api/ooxml/patch-entry", "/api/ooxml/docx/import"};

TEST_F(NameGuards, WorkspaceRoutesRefuseEveryNameThatLeadsOutOfTheWorkspace) {
  for (const auto& route : kNameRoutes) {
    for (const auto& [name, why] : refused_names(root_)) {
      SCOPED_TRACE(std::string(route) + " " + json::to_string(json::Value(name)));
      const Tree before_out = outside(), before_in = inside();
      const HttpReply reply = post(route, body_for(route, name));
      EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 300);
      const std::string trimmed(trim(name));
      EXPECT_EQ(error_of(reply), std::string(why) + (trimmed.empty() ? name : trimmed));
      EXPECT_EQ(reply.body.find(kMarker), std::string::npos) << "a sentinel was read";
      EXPECT_EQ(changes(before_out, outside()), std::vector<std::string>{});
      EXPECT_EQ(changes(before_in, inside()), std::vector<std::string>{})
          << "a refused name changed the workspace";
    }
  }
}

// A link in the workspace that points out of it is never followed: its
// target is not read, nor written, nor removed; deleting it removes the link.
TEST_F(NameGuards, ALinkOutOfTheWorkspaceIsNeverFollowed) {
  for (const auto& route :
       {"/api/ooxml/workspace/open", "/api/ooxml/sanitize", "/api/ooxml/patch-entry"}) {
    SCOPED_TRACE(route);
    const Tree before_out = outside(), before_in = inside();
    const HttpReply reply = post(route, body_for(route, "link.docx"));
    EXPECT_EQ(reply.status, 404) << reply.body.substr(0, 300);
    EXPECT_TRUE(error_of(reply).starts_with("Failed reading link.docx: ")) << error_of(reply);
    EXPECT_EQ(reply.body.find(kMarker), std::string::npos) << "the link's target was read";
    EXPECT_EQ(changes(before_out, outside()), std::vector<std::string>{});
    EXPECT_EQ(changes(before_in, inside()), std::vector<std::string>{});
  }
  // Through the listing and the search, which read every workspace file.
  for (const auto& target :
       {"/api/ooxml/workspace/files", "/api/ooxml/workspace/search?q=SENTINELLA"}) {
    auto reply = request(kPort, "GET", target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << target;
    EXPECT_EQ(reply->body.find("link.docx"), std::string::npos)
        << target << ": " << reply->body.substr(0, 300);
    EXPECT_EQ(reply->body.find(kMarker), std::string::npos) << target;
  }
  const Tree before_out = outside();
  const HttpReply deleted = post("/api/ooxml/workspace/delete", body_for("delete", "link.docx"));
  EXPECT_EQ(deleted.status, 200) << deleted.body.substr(0, 300);
  EXPECT_FALSE(fs::exists(fs::symlink_status(workspace() / "link.docx")));
  EXPECT_EQ(changes(before_out, outside()), std::vector<std::string>{});
  EXPECT_EQ(read_file(root_ / "outside" / "sentinel.docx"), sentinel_);
  // Deleting a link to a folder removes the link, never the folder.
  const HttpReply folder = post("/api/ooxml/workspace/delete", body_for("delete", "dirlink"));
  EXPECT_EQ(folder.status, 200) << folder.body.substr(0, 300);
  EXPECT_FALSE(fs::exists(fs::symlink_status(workspace() / "dirlink")));
  EXPECT_EQ(changes(before_out, outside()), std::vector<std::string>{});
}

// Export routes store their file under a name made from the document's
// title: whatever the title, the file lands in the workspace and nowhere else.
TEST_F(NameGuards, ExportsStoreOnlyInTheWorkspace) {
  struct Case {
    std::string route, title, stored;
  } cases[] = {
      {"/api/ooxml/docx/export", "../../sentinel.docx", "sentinel.docx"},
      {"/api/ooxml/docx/export", "..\\..\\sentinel.docx", "sentinel.docx"},
      {"/api/ooxml/docx/export", (root_ / "outside" / "sentinel.docx").string(), "sentinel.docx"},
      {"/api/ooxml/docx/export", "dirlink/sentinel.docx", "sentinel.docx"},
      {"/api/ooxml/odf/export-odt", "../../sentinel", "sentinel.odt"},
      {"/api/ooxml/odf/export-odt", "..\\..\\sentinel", "sentinel.odt"},
      {"/api/ooxml/odf/export-odt", "/tmp/../sentinel", "sentinel.odt"},
      {"/api/ooxml/odf/export-odt", "C:sentinel", "sentinel.odt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + " " + c.title);
    fs::remove(workspace() / c.stored);
    const Tree before_out = outside();
    const HttpReply exported = post(c.route, json::to_value(docx_payload(c.title, {"Esportato"})));
    EXPECT_EQ(exported.status, 200) << exported.body.substr(0, 300);
    EXPECT_EQ(changes(before_out, outside()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(workspace() / c.stored)))
        << "stored elsewhere";
  }
}

// The disk routes open and write the path the request names, as it names it;
// their copy in the workspace is made from the path's last component, so it
// lands in the workspace whatever the path holds.
TEST_F(NameGuards, DiskRoutesTouchOnlyThePathTheyNameAndTheWorkspace) {
  const fs::path disk = root_ / "disk";
  // A file whose own name holds backslashes and dots (a valid name here).
  const std::string odd_name = "..\\..\\sentinel.docx";
  write_file(disk / odd_name, docx_bytes({"Strano"}));
  struct Open {
    std::string path;
    std::string copy;  // its copy in the workspace
  } opens[] = {
      {(disk / odd_name).string(), "sentinel.docx"},
      {(disk / ".." / "disk" / odd_name).string(), "sentinel.docx"},
      {"  " + (disk / odd_name).string() + "  ", "sentinel.docx"},
  };
  for (const auto& o : opens) {
    SCOPED_TRACE(o.path);
    fs::remove(workspace() / o.copy);
    const Tree before_out = outside();
    json::Value body;
    body["path"] = o.path;
    const HttpReply opened = post("/api/ooxml/os/open-path", body);
    EXPECT_EQ(opened.status, 200) << opened.body.substr(0, 300);
    EXPECT_EQ(changes(before_out, outside()), std::vector<std::string>{});
    EXPECT_EQ(read_file(workspace() / o.copy), docx_bytes({"Strano"}));
  }
  // The sentinels themselves, opened by name, are read and left as they are.
  for (const fs::path& at :
       {root_ / "outside" / "sentinel.docx", root_ / "outside" / ".." / "sentinel.docx"}) {
    const Tree before_out = outside();
    json::Value body;
    body["path"] = at.string();
    EXPECT_EQ(post("/api/ooxml/os/open-path", body).status, 200) << at;
    EXPECT_EQ(changes(before_out, outside()), std::vector<std::string>{}) << at;
  }

  const std::string bytes = docx_bytes({"Salvato"});
  struct Save {
    std::string path;
    std::vector<std::string> made;  // what appears outside the workspace
    std::string copy;
  } saves[] = {
      {(disk / "new.docx").string(), {"new disk/new.docx"}, "new.docx"},
      {(disk / odd_name).string(), {"changed disk/" + odd_name}, "sentinel.docx"},
      {(disk / "sub" / ".." / "up.docx").string(), {"new disk/sub", "new disk/up.docx"}, "up.docx"},
      {(disk / "a\\..\\..\\b.docx").string(), {"new disk/a\\..\\..\\b.docx"}, "b.docx"},
  };
  for (const auto& s : saves) {
    SCOPED_TRACE(s.path);
    fs::remove(workspace() / s.copy);
    const Tree before_out = outside();
    json::Value body;
    body["path"] = s.path;
    body["base64"] = base64_encode(bytes);
    const HttpReply saved = post("/api/ooxml/os/save-path", body);
    EXPECT_EQ(saved.status, 200) << saved.body.substr(0, 300);
    EXPECT_EQ(changes(before_out, outside()), s.made);
    EXPECT_EQ(read_file(workspace() / s.copy), bytes);
  }
  for (const fs::path& at :
       {root_ / "data" / "sentinel.docx", root_ / "sentinel.docx",
        root_ / "outside" / "sentinel.docx", root_ / "cwd" / "sentinel.docx"}) {
    EXPECT_EQ(read_file(at), sentinel_) << at;
  }
}

// The package routes beyond their names: what a bad body, bad Base64, bytes
// that are no package or a refused patch answer, and that none of them
// stores anything.
TEST_F(NameGuards, InspectAndPatchEntryRefuseWhatTheyCannotUse) {
  const std::string package = base64_encode(docx_bytes({"Pacchetto"}));
  struct Case {
    std::string route;
    std::string body;
    int status;
    std::string error_start;
  } cases[] = {
      {"/api/ooxml/inspect", "{}", 400, "missing field `filename` at line 1 column 2"},
      {"/api/ooxml/inspect", R"({"filename":"a.docx"})", 400,
       "missing field `base64` at line 1 column 21"},
      {"/api/ooxml/inspect", R"({"filename":"a.docx","base64":"QUJD"})", 400,
       "Not a valid OOXML/ODF ZIP container: "},
      {"/api/ooxml/inspect", R"({"filename":"a.docx","base64":"QUJ"})", 400, "Invalid "},
      {"/api/ooxml/inspect", R"({"filename":"a.docx","base64":"QU JD"})", 400, "Invalid "},
      {"/api/ooxml/inspect", "[1, 2]", 400, "invalid type: "},
      {"/api/ooxml/patch-entry", R"({"filename":"inside.docx"})", 400,
       "missing field `entry_path`"},
      {"/api/ooxml/patch-entry", R"({"filename":"inside.docx","entry_path":"word/document.xml"})",
       400, "missing field `new_xml`"},
      {"/api/ooxml/patch-entry", R"({"filename":"inside.docx","entry_path":5,"new_xml":""})", 400,
       "invalid type: "},
      {"/api/ooxml/patch-entry", R"({"filename":"../inside.docx","entry_path":"a","new_xml":""})",
       400, std::string(kTraversal)},
      {"/api/ooxml/patch-entry", R"({"filename":"","entry_path":"a","new_xml":""})", 400,
       "Nome file vuoto non valido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    const Tree before_out = outside(), before_in = inside();
    auto reply = request(kPort, "POST", c.route, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body.substr(0, 300);
    EXPECT_TRUE(error_of(*reply).starts_with(c.error_start)) << error_of(*reply);
    EXPECT_EQ(changes(before_out, outside()), std::vector<std::string>{});
    EXPECT_EQ(changes(before_in, inside()), std::vector<std::string>{});
  }
  // Inspecting a package under a name with slashes reports it and stores nothing.
  const Tree before_in = inside();
  json::Value body;
  body["filename"] = "../../sentinel.docx";
  body["base64"] = "\n " + package + " \n";
  const HttpReply inspected = post("/api/ooxml/inspect", body);
  EXPECT_EQ(inspected.status, 200) << inspected.body.substr(0, 300);
  auto report = json::parse(inspected.body);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report->get("inspection")->get("filename"), json::Value("../../sentinel.docx"));
  EXPECT_EQ(changes(before_in, inside()), std::vector<std::string>{});

  // A stored file that is no package: the patcher refuses it and the file stays.
  write_file(workspace() / "broken.docx", "not a zip");
  const Tree before_patch = inside();
  json::Value patch = body_for("/api/ooxml/patch-entry", "broken.docx");
  const HttpReply refused = post("/api/ooxml/patch-entry", patch);
  EXPECT_EQ(refused.status, 400) << refused.body.substr(0, 300);
  EXPECT_TRUE(error_of(refused).starts_with("Invalid OOXML/ODF ZIP container: "))
      << error_of(refused);
  EXPECT_EQ(changes(before_patch, inside()), std::vector<std::string>{});
  // A patch that works replaces the stored file with the patched package.
  patch = body_for("/api/ooxml/patch-entry", "inside.docx");
  patch["new_xml"] = "<w:document>nuovo</w:document>";
  const HttpReply patched = post("/api/ooxml/patch-entry", patch);
  ASSERT_EQ(patched.status, 200) << patched.body.substr(0, 300);
  auto value = json::parse(patched.body);
  ASSERT_TRUE(value);
  EXPECT_EQ(read_file(workspace() / "inside.docx"),
            base64_decode(*value->get("base64")->if_string()).value_or(""));
}

// `tavro-server mcp` with TAVRO_MCP_ROOT: every tool call whose path leaves
// the allowed folder answers an error result, and the files around it stay
// as they are. (The tool-server tests go through every tool and parameter;
// this one proves that the program takes its root from the environment.)
TEST_F(NameGuards, ToolServerConfinedByItsRootVariable) {
  const fs::path allowed = root_ / "allowed";
  write_file(allowed / "inside.docx", docx_bytes({"Dentro"}));
  fs::create_symlink(root_ / "outside" / "sentinel.docx", allowed / "out.docx");
  struct Call {
    std::string tool, arguments;
  } calls[] = {
      {"tavro_write_read", R"({"path":"../sentinel.docx"})"},
      {"tavro_write_read", R"({"path":")" + (allowed / "out.docx").string() + R"("})"},
      {"tavro_inspect_package",
       R"({"path":")" + (root_ / "outside" / "sentinel.docx").string() + R"("})"},
      {"tavro_sanitize_dlp", R"({"path":"inside.docx","output_path":"../../sentinel.docx"})"},
      {"tavro_export_pdf", R"({"path":"inside.docx","output_pdf_path":"../outside/made.pdf"})"},
      {"tavro_convert_format",
       R"({"source_path":"../cwd/sentinel.docx","target_path":"copy.odt"})"},
      {"tavro_write_create_or_update", R"({"path":"../outside/new.docx","paragraphs":["x"]})"},
  };
  std::string input;
  int id = 1;
  for (const auto& c : calls) {
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
             R"(,"method":"tools/call","params":{"name":")" + c.tool + R"(","arguments":)" +
             c.arguments + "}}\n";
  }
  write_file(root_ / "mcp_in.jsonl", input);
  const Tree before_out = outside();
  const Tree before_allowed = snapshot(allowed);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(allowed.c_str()) != 0) _exit(127);
    const std::string variable = "TAVRO_MCP_ROOT=" + allowed.string();
    putenv(const_cast<char*>(variable.c_str()));
    const int in = ::open((root_ / "mcp_in.jsonl").c_str(), O_RDONLY);
    const int out = ::open((root_ / "mcp_out.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    execl(TAVRO_SERVER_BIN, TAVRO_SERVER_BIN, "mcp", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream replies(root_ / "mcp_out.jsonl");
  size_t answered = 0;
  for (std::string line; std::getline(replies, line);) {
    SCOPED_TRACE(line.substr(0, 300));
    auto reply = json::parse(line);
    ASSERT_TRUE(reply);
    const json::Value* result = reply->get("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*result->get("isError"), json::Value(true));
    EXPECT_NE(line.find("outside the folder allowed by TAVRO_MCP_ROOT"), std::string::npos);
    EXPECT_EQ(line.find(kMarker), std::string::npos);
    ++answered;
  }
  EXPECT_EQ(answered, std::size(calls));
  // Around the allowed folder (which is compared whole below), only the replies are new.
  auto around = [](Tree tree) {
    std::erase_if(tree, [](const auto& entry) {
      return entry.first.starts_with("allowed") || entry.first == "mcp_out.jsonl";
    });
    return tree;
  };
  EXPECT_EQ(changes(around(before_out), around(outside())), std::vector<std::string>{});
  EXPECT_EQ(changes(before_allowed, snapshot(allowed)), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavro::server_test
