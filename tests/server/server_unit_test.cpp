#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/server/documents.h"
#include "core/server/records.h"
#include "core/server/reply.h"
#include "core/server/server.h"
#include "core/server/service.h"
#include "document_fixtures.h"
#include "support/files.h"

namespace tavro::server {
namespace {

namespace fs = std::filesystem;

// Only the service's own origin on the port it serves, and the development
// server's while the development mode is on: every other page of this
// machine (another port, another scheme, the toolkit origins that no window
// of ours shows, "null") is refused.
TEST(Origins, TrustedAndRefused) {
  struct Case {
    std::string_view origin;
    bool trusted;             // development mode off
    bool trusted_developing;  // on
  } cases[] = {
      {"http://127.0.0.1:4399", true, true},
      {"http://localhost:4399", true, true},
      {"HTTP://LOCALHOST:4399", true, true},
      {" \thttp://127.0.0.1:4399\u00a0", true, true},
      {"http://localhost:5173", false, true},
      {"HTTP://LocalHost:5173", false, true},
      {"http://127.0.0.1:5173", false, false},
      {"http://127.0.0.1:8080", false, false},
      {"http://localhost:3000", false, false},
      {"http://127.0.0.1", false, false},
      {"http://localhost", false, false},
      {"http://localhost:", false, false},
      {"https://127.0.0.1:4399", false, false},
      {"https://localhost:443", false, false},
      {"http://127.0.0.1:04399", false, false},
      {"http://127.0.0.1:43990", false, false},
      {"http://127.0.0.1:4399/", false, false},
      {"asset://localhost", false, false},
      {"tauri://localhost", false, false},
      {"http://tauri.localhost", false, false},
      {"https://tauri.localhost", false, false},
      {"http://localhost:12a", false, false},
      {"http://localhostx:4399", false, false},
      {"http://localhost.evil.com:4399", false, false},
      {"http://user@localhost:4399", false, false},
      {"http://[::1]:4399", false, false},
      {"null", false, false},
      {"", false, false},
      {"file://", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_trusted_loopback_origin(c.origin, {4399, false}), c.trusted) << c.origin;
    EXPECT_EQ(is_trusted_loopback_origin(c.origin, {4399, true}), c.trusted_developing) << c.origin;
  }
  // The port the service really listens on decides; 80 leaves it out, as
  // browsers do.
  EXPECT_TRUE(is_trusted_loopback_origin("http://127.0.0.1:50123", {50123, false}));
  EXPECT_FALSE(is_trusted_loopback_origin("http://127.0.0.1:4399", {50123, false}));
  EXPECT_TRUE(is_trusted_loopback_origin("http://localhost", {80, false}));
  EXPECT_TRUE(is_trusted_loopback_origin("http://localhost:80", {80, false}));
}

// Every disk path a route is given (the start document's too) passes this
// check before anything is opened or written.
TEST(DiskPaths, NulAndRelativePathsAreRefused) {
  const std::string absolute = fs::absolute("x.docx").string();
  struct Case {
    std::string path;
    std::string error;  // empty when the path is taken
  } cases[] = {
      {absolute, ""},
      {absolute + std::string("\0.txt", 5),
       "Percorso su disco non consentito (carattere NUL): " + absolute + std::string("\0.txt", 5)},
      {"x.docx", "Percorso su disco non consentito (percorso non assoluto): x.docx"},
      {"./x.docx", "Percorso su disco non consentito (percorso non assoluto): ./x.docx"},
      {"../x.docx", "Percorso su disco non consentito (percorso non assoluto): ../x.docx"},
      {"", "Percorso su disco non consentito (percorso non assoluto): "},
  };
  for (const auto& c : cases) {
    auto checked = check_disk_path(c.path);
    EXPECT_EQ(checked ? std::string() : checked.error().text(), c.error) << c.path;
    if (!checked) {
      EXPECT_EQ(checked.error().kind(), ErrorKind::kInvalidInput) << c.path;
    }
  }
  auto opened = parse_disk_ooxml_file("relative.docx");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), ErrorKind::kInvalidInput);
}

TEST(Hosts, OnlyTheServiceItself) {
  EXPECT_TRUE(is_allowed_host("127.0.0.1:4399", 4399));
  EXPECT_TRUE(is_allowed_host("LocalHost:4399", 4399));
  EXPECT_FALSE(is_allowed_host("localhost", 4399));
  EXPECT_FALSE(is_allowed_host("127.0.0.1:43990", 4399));
  EXPECT_FALSE(is_allowed_host("attacker.example:4399", 4399));
  EXPECT_FALSE(is_allowed_host("", 4399));
}

TEST(Replies, CorsHeadersAndEnvelope) {
  std::vector<Header> with_origin = {
      {"Access-Control-Allow-Origin", "HTTP://Localhost:1"},
      {"Vary", "Origin"},
      {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
      {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
      {"Content-Type", "text/event-stream; charset=utf-8"},
  };
  EXPECT_EQ(cors_headers_for_origin(std::string("HTTP://Localhost:1"), kEventStreamContentType),
            with_origin);
  auto without = cors_headers_for_origin(std::nullopt, kJsonContentType);
  ASSERT_EQ(without.size(), 3u);
  EXPECT_EQ(without[0].name, "Access-Control-Allow-Methods");
  EXPECT_EQ(without[2].value, "application/json; charset=utf-8");

  json::Value value;
  value["ok"] = true;
  value["document"]["z"] = 1;
  value["document"]["a"] = "\xC3\xA9";
  auto reply = json_response_with_origin(201, value, std::nullopt);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "{\"document\":{\"a\":\"\xC3\xA9\",\"z\":1},\"ok\":true}");
  EXPECT_EQ(error_reply(400, "bad: x", std::nullopt).body, R"({"error":"bad: x","ok":false})");
  auto refused = untrusted_origin_reply("http://Evil");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.headers.size(), 3u);
  EXPECT_EQ(
      refused.body,
      "{\"error\":\"Origin non autorizzata ('http://Evil'): accesso consentito esclusivamente da "
      "loopback locale o WebView tauri.\",\"ok\":false}");
}

TEST(Replies, OriginHeaderLookup) {
  EXPECT_EQ(request_origin({{"oRiGiN", "  http://localhost  "}}), "http://localhost");
  EXPECT_EQ(request_origin({{"Origin", " \t "}}), std::nullopt);
  EXPECT_EQ(request_origin({{"Origin", "a"}, {"Origin", "b"}}), "a");
  EXPECT_EQ(request_origin({{"Origins", "a"}}), std::nullopt);
}

template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r ? std::string("<ok>") : r.error();
}

TEST(Records, ReadingErrorTexts) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {error_of<BinaryImportRequest>, R"(["a.docx"])",
       "invalid length 1, expected struct BinaryImportRequest with 2 elements at line 1 column 10"},
      {error_of<BinaryImportRequest>,
       R"({"x":[{"y":[1,2,{"z":null}]}],"filename":"a","base64":""})", "<ok>"},
      {error_of<WorkspaceOpenRequest>, R"([])",
       "invalid length 0, expected struct WorkspaceOpenRequest with 1 element at line 1 column 2"},
      {error_of<WorkspaceOpenRequest>, R"(["a","b"])", "trailing characters at line 1 column 6"},
      {error_of<WorkspaceOpenRequest>, R"({"filename":null})",
       "invalid type: null, expected a string at line 1 column 16"},
      {error_of<WorkspaceOpenRequest>, "true",
       "invalid type: boolean `true`, expected struct WorkspaceOpenRequest at line 1 column 4"},
      {error_of<PatchEntryRequest>, R"(["a","b"])",
       "invalid length 2, expected struct PatchEntryRequest with 3 elements at line 1 column 9"},
      {error_of<OsOpenPathRequest>, R"({"path":"a","path":"b"})",
       "duplicate field `path` at line 1 column 18"},
      {error_of<OsOpenPathRequest>, R"([])",
       "invalid length 0, expected struct OsOpenPathRequest with 1 element at line 1 column 2"},
      {error_of<OsSavePathRequest>, R"(["C:/a.docx","UEsDBA=="])", "<ok>"},
      {error_of<OsPickSaveRequest>, R"({"base64":""})",
       "missing field `default_filename` at line 1 column 13"},
      {error_of<OsPickOpenRequest>, R"([])", "<ok>"},
      {error_of<OsPickOpenRequest>, R"({"filter_kind":null})", "<ok>"},
      {error_of<OsDirtyStateRequest>, R"({"dirty":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 14"},
      {error_of<XlsxBatchRequest>, R"([{"title":"t","sheets":[],"active_sheet":0,"engine":"e"}])",
       "invalid length 1, expected struct XlsxBatchRequest with 2 elements at line 1 column 57"},
      {error_of<XlsxBatchRequest>,
       R"({"workbook":{"title":"t","sheets":[],"active_sheet":0,"engine":"e"},"commands":[{"op":)",
       "EOF while parsing a value in `commands[0]` at line 1 column 86"},
      {error_of<XlsxBatchRequest>, R"({"workbook":{},"commands":[]})",
       "missing field `title` at line 1 column 14"},
      {error_of<RecentDiskFileEntry>, R"(["p","f","docx",1,2])", "<ok>"},
      {error_of<RecentDiskFileEntry>, R"(["p","f","docx",1])",
       "invalid length 4, expected struct RecentDiskFileEntry with 6 elements at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(DirtyFlag, SetAndRead) {
  set_unsaved_dirty_tabs(true);
  EXPECT_TRUE(has_unsaved_dirty_tabs());
  set_unsaved_dirty_tabs(false);
  EXPECT_FALSE(has_unsaved_dirty_tabs());
}

// A large body is read as text only when every byte of it is UTF-8, also
// where a character meets the places where a large body is cut to be checked;
// a body that is not reaches its route empty.
TEST(Bodies, LargeBodiesAreTextOnlyWhenAllOfThemIsUtf8) {
  // Characters of one to four bytes, so that some straddle every place.
  std::string pad;
  while (pad.size() < (size_t{13} << 20)) pad += "a\u00e8\u20ac\U0001D11E";
  const std::string text = "{\"dirty\":false,\"pad\":\"" + pad + "\"}";
  const size_t place = size_t{4} << 20;
  struct Case {
    const char* name;
    size_t at;          // where the bytes go in over the text's own
    std::string bytes;  // none: the text as it is
    bool text;
  };
  const Case cases[] = {
      {"all of it UTF-8", 0, "", true},
      {"a byte that is never UTF-8 near the end", text.size() - 10, "\xFF", false},
      {"a character cut short at a place", place - 1,
       "\xE2\x82"
       "a",
       false},
      {"continuation bytes across a place", place - 2, "\x80\x80\x80\x80\x80\x80", false},
      {"a surrogate after a place", place + 3, "\xED\xA0\x80", false},
  };
  ServiceState state;
  RequestHead head{
      "POST", "/api/ooxml/os/dirty-state", {{"Content-Type", "application/json"}}, true};
  const Reply empty = answer_request(state, head, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = text;
    body.replace(c.at, c.bytes.size(), c.bytes);
    const Reply reply = answer_request(state, head, body);
    if (c.text) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, R"({"dirty":false,"dirty_count":0,"ok":true})");
    } else {
      EXPECT_EQ(reply.status, empty.status);
      EXPECT_EQ(reply.body, empty.body);
    }
  }
}

TEST(StartupSlot, HandsItsPathOutOnce) {
  StartupSlot slot(std::string("/d/a.docx"));
  EXPECT_EQ(slot.take(), "/d/a.docx");
  EXPECT_EQ(slot.take(), std::nullopt);
  StartupSlot empty(std::nullopt);
  EXPECT_EQ(empty.take(), std::nullopt);
}

// Without a front end, a page of it answers what the service knows: that it
// runs, where it looked for the front end, and what became of the document
// named at start. A missing asset stays a 404 and no page of a front end
// that is there is replaced.
class NoFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tavro::test_support::unique_temp_path("tavro-no-front-end-");
    fs::remove_all(dir);
    fs::create_directories(dir / "docs");
    std::ofstream(dir / "docs" / "Relazione.docx", std::ios::binary)
        << server_test::docx_bytes({"Relazione trimestrale"});
    std::ofstream(dir / "docs" / "Rotto & co.docx", std::ios::binary) << "not a package";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string doc(const char* name) { return (dir / "docs" / name).string(); }
  fs::path dir;
};

TEST_F(NoFrontEnd, PagesSayWhereTheFrontEndWasLookedForAndWhatBecameOfTheStartDocument) {
  struct Case {
    std::optional<std::string> document, refusal;
    bool take = false;
    std::string says;
  } cases[] = {
      {std::nullopt, std::nullopt, false, "Nessun documento \u00e8 stato indicato all'avvio."},
      {doc("Relazione.docx"), std::nullopt, false,
       "<code>" + doc("Relazione.docx") + "</code> si legge correttamente"},
      {doc("Relazione.docx"), std::nullopt, true,
       "<code>" + doc("Relazione.docx") + "</code> \u00e8 stato aperto."},
      {doc("Rotto & co.docx"), std::nullopt, false,
       "<code>" + (dir / "docs" / "Rotto &amp; co.docx").string() +
           "</code> non si pu\u00f2 aprire: "},
      {doc("Sparito.docx"), std::nullopt, false,
       "non si pu\u00f2 aprire: File non trovato su disco: " + doc("Sparito.docx")},
      {std::nullopt, "No document to open at start: x.txt is not an existing .docx file", false,
       "Il documento indicato all'avvio non si pu\u00f2 aprire: No document to open at start: "
       "x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    ServiceState state(c.document, c.refusal);
    state.static_root = dir / "dist";
    state.static_searched = {dir / "dist", dir / "a" / ".." / "b" / "dist"};
    if (c.take) {
      ASSERT_TRUE(state.startup.take());
      state.startup.record_opening(std::nullopt);
    }
    for (std::string_view path : {"/", "/index.html", "/editor/42", "//documenti"}) {
      Reply reply = serve_front_end(state, path, std::nullopt);
      EXPECT_EQ(reply.status, 200) << path;
      ASSERT_FALSE(reply.headers.empty());
      EXPECT_EQ(reply.headers[0].value, "text/html; charset=utf-8");
      EXPECT_NE(reply.body.find("Il servizio dei documenti di Tavro \u00e8 attivo"),
                std::string::npos);
      EXPECT_NE(reply.body.find("<li><code>" + (dir / "dist").string() + "</code></li>"),
                std::string::npos)
          << reply.body;
      EXPECT_NE(reply.body.find("<li><code>" + (dir / "b" / "dist").string() + "</code></li>"),
                std::string::npos);
      EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
    }
  }
  // A failed opening of the start document says why.
  ServiceState failed(doc("Rotto & co.docx"));
  ASSERT_TRUE(failed.startup.take());
  failed.startup.record_opening("Invalid .docx ZIP archive: no end of central directory");
  EXPECT_NE(no_front_end_page(failed).find(
                "\u00e8 stato chiesto, ma non si \u00e8 potuto aprire: Invalid .docx ZIP archive"),
            std::string::npos);

  // An asset keeps its 404; a front end that is there serves its own page.
  ServiceState state;
  state.static_root = dir / "dist";
  for (std::string_view path : {"/assets/app.js", "/favicon.ico", "/logo.svg"}) {
    Reply reply = serve_front_end(state, path, std::nullopt);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, R"({"error":"Static asset not found","ok":false})");
  }
  EXPECT_EQ(serve_front_end(state, "/../x", std::nullopt).status, 400);
  fs::create_directories(dir / "dist");
  std::ofstream(dir / "dist" / "index.html") << "<html>editor</html>";
  EXPECT_EQ(serve_front_end(state, "/editor/42", std::nullopt).body, "<html>editor</html>");
}

// A program started from its own folder tries each folder twice, once from
// the working folder and once from its own: the page names each once.
TEST_F(NoFrontEnd, PageNamesEachFolderOnce) {
  ServiceState state;
  state.static_root = dir / "dist";
  state.static_searched = static_root_candidates(fs::current_path() / "tavro-server");
  ASSERT_EQ(state.static_searched.size(), 7u);
  const std::string page = no_front_end_page(state);
  std::vector<std::string> items;
  for (size_t at = page.find("<li>"); at != std::string::npos; at = page.find("<li>", at + 1))
    items.push_back(page.substr(at, page.find("</li>", at) - at));
  std::vector<std::string> distinct = items;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(items.size(), distinct.size()) << page;
  // Every folder tried is there, in the order tried: the program's own
  // "../../../dist" last.
  EXPECT_EQ(items.size(), 4u) << page;
  for (const auto& folder : state.static_searched) {
    const std::string shown = fs::absolute(folder).lexically_normal().string();
    EXPECT_NE(page.find("<li><code>" + shown + "</code></li>"), std::string::npos) << shown;
  }
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back(), "<li><code>" +
                              (fs::current_path() / "../../../dist").lexically_normal().string() +
                              "</code>");
}

TEST(StaticFiles, ContentTypes) {
  struct Case {
    std::string_view name, type;
  } cases[] = {
      {"app.js", "application/javascript; charset=utf-8"},
      {"a.b.css", "text/css; charset=utf-8"},
      {"i.svg", "image/svg+xml"},
      {"i.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"m.json", "application/json; charset=utf-8"},
      {"f.woff2", "font/woff2"},
      {"APP.JS", "text/html; charset=utf-8"},
      {".js", "text/html; charset=utf-8"},
      {"README", "text/html; charset=utf-8"},
      {"index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(static_content_type(c.name), c.type) << c.name;
}

TEST(CliDocument, PercentDecoding) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"C%3A%5CDocs%5Cplan%20Q3.xlsx", "C:\\Docs\\plan Q3.xlsx"},
      {"a+b.docx", "a b.docx"},
      {"%41", "A"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"100%", "100%"},
      {"x%4", "x%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_uri_path(c.in), c.out) << c.in;
}

class CliDocumentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tavro::test_support::unique_temp_path("tavro-cli-");
    fs::create_directories(dir_ / "my docs");
    for (const char* name : {"report.docx", "a b.docx", "notes.txt", "deck.PPTX", "plan Q3.xlsx",
                             "minutes.ODT", "slides.odp"}) {
      std::ofstream(dir_ / "my docs" / name) << "x";
    }
    fs::create_directories(dir_ / "my docs" / "folder.odt");
    base_ = fs::canonical(dir_ / "my docs").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::optional<std::string> pick(std::vector<std::string> args) {
    args.insert(args.begin(), "tavro-server");
    return extract_cli_document_arg(args);
  }
  fs::path dir_;
  std::string base_;
};

TEST_F(CliDocumentFiles, WhatIsMeantAsADocumentButIsNoneIsNamedWithTheReason) {
  auto refused = [](std::vector<std::string> args) {
    args.insert(args.begin(), "tavro-desktop");
    return refused_document_arg(args);
  };
  EXPECT_EQ(refused({}), std::nullopt);
  EXPECT_EQ(refused({"--verbose"}), std::nullopt);
  EXPECT_EQ(refused({base_ + "/report.docx"}), std::nullopt);
  EXPECT_EQ(refused({base_ + "/notes.txt", base_ + "/report.docx"}), std::nullopt);
  EXPECT_EQ(refused({"--verbose", base_ + "/missing.docx", base_ + "/notes.txt"}),
            "No document to open at start: " + base_ +
                "/missing.docx is not an existing .docx, .xlsx, .pptx, .odt, .ods or .odp file");
}

TEST_F(CliDocumentFiles, PathsAndLinks) {
  auto encoded = [](std::string path) {
    std::string out;
    for (char c : path)
      out += c == ' ' ? std::string("%20") : c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
  };
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> found;
  } cases[] = {
      {{}, std::nullopt},
      {{"--verbose", "\"" + base_ + "/report.docx\""}, base_ + "/report.docx"},
      {{"  " + base_ + "/notes.txt", base_ + "/deck.PPTX"}, base_ + "/deck.PPTX"},
      {{base_ + "/folder.odt"}, std::nullopt},
      {{base_ + "/missing.docx"}, std::nullopt},
      {{"-" + base_ + "/report.docx"}, std::nullopt},
      {{"tavro://open/" + encoded(base_ + "/plan Q3.xlsx")}, base_ + "/plan Q3.xlsx"},
      {{"tavro://open?path=" + encoded(base_ + "/report.docx") + "&from=shortcut"},
       base_ + "/report.docx"},
      {{"tavro://" + base_ + "/a+b.docx"}, base_ + "/a b.docx"},
      {{"TAVRO://open/" + encoded(base_ + "/report.docx")}, std::nullopt},
      {{"TAVRO://x?path=" + encoded(base_ + "/report.docx")}, base_ + "/report.docx"},
      {{base_ + "/../my docs/./report.docx"}, base_ + "/report.docx"},
      // OpenDocument files are documents to open like the others.
      {{"tavro://open/" + encoded(base_ + "/minutes.ODT")}, base_ + "/minutes.ODT"},
      {{"tavro://open?path=" + encoded(base_ + "/slides.odp")}, base_ + "/slides.odp"},
      {{base_ + "/notes.txt", base_ + "/slides.odp"}, base_ + "/slides.odp"},
      // Links never reach shares or devices.
      {{"tavro://open/%5C%5Cserver%5Cshare%5Cx.docx"}, std::nullopt},
      {{"tavro://open?path=//server/share/x.docx"}, std::nullopt},
      {{"tavro://open?path=C:/x/NUL.docx"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The file found is named the system's way ("\\" between folders on Windows).
    std::optional<std::string> expected;
    if (c.found) expected = fs::path(*c.found).make_preferred().string();
    EXPECT_EQ(pick(c.args), expected) << (c.args.empty() ? "" : c.args[0]);
  }
}

}  // namespace
}  // namespace tavro::server
