// Updates against a loopback HTTPS server with a certificate that only this
// test trusts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "core/util/base64.h"
#include "platform/system.h"
#include "test_support.h"

namespace tavro::installer {
namespace {

using namespace test;
using platform::RegistryRoot;

// Gives each test its own certificate, server process, signing key and installed product at
// version 3.0.0. Tests change the served files in www, the theme in bin or the installed folder,
// then call the update functions with a handle from app().
class InstallerUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp_dir("update");
    bin = root / "bin";
    www = root / "www";
    fs::create_directories(www);
    // Must be set before the registry calls further down, so that they go to this test's recorded
    // platform and not to one shared with other tests.
    setenv("TAVRO_PLATFORM_RECORD_DIR", (root / "record").c_str(), 1);
    const std::string openssl =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
        (root / "key.pem").string() + "' -out '" + (root / "cert.pem").string() +
        "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(openssl.c_str()), 0);
    server = fork();
    ASSERT_GE(server, 0);
    // The child has to end inside this block. If it returned, a second copy of the test program
    // would carry on with the tests, and _exit also avoids flushing output buffers copied from the
    // parent.
    if (server == 0) {
      const std::string script = std::string(TAVRO_INSTALLER_TEST_DIR) + "/update_server.py";
      // Debian's interpreter, whatever python3 comes first on the path.
      execl("/usr/bin/python3", "python3", script.c_str(), "--cert", (root / "cert.pem").c_str(),
            "--key", (root / "key.pem").c_str(), "--dir", www.c_str(), "--port-file",
            (root / "port").c_str(), nullptr);
      _exit(127);
    }
    // The parent learns the port from this file, so its appearance also shows that the server got
    // that far. The wait is at most 200 times 50 ms, ten seconds, after which a child that failed
    // to start is reported by the check below.
    for (int i = 0; i < 200 && !fs::exists(root / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(root / "port"));
    port = read_file(root / "port");
    base = "https://localhost:" + port;

    // sodium_init answers 1 when the library is already set up, which happens from the second test
    // of a process on, so any value from zero up is success.
    ASSERT_EQ(sodium_init() >= 0, true);
    public_key.resize(crypto_sign_PUBLICKEYBYTES);
    secret_key.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key.data()),
                        reinterpret_cast<unsigned char*>(secret_key.data()));

    install_dir = root / "installed";
    write_file(install_dir / ".quenmar-meta.json",
               write_meta_file_text({"write",
                                     "Tavro Write",
                                     "3.0.0",
                                     "com.quenmar.write",
                                     install_dir.string(),
                                     "2026-01-02T03:04:05+00:00",
                                     "0.1.0",
                                     {"sync"},
                                     {"twd"},
                                     true,
                                     true,
                                     false}));
    // The list of installed files. A successful update has to rewrite it, and a failed one has to
    // leave it as it is.
    write_file(install_dir / ".quenmar-files", "app.exe\n");
    write_file(install_dir / "app.exe", "old");
    // The installed folder is found through InstallLocation under this key, not through the theme,
    // so without it an update has nothing to work on.
    ASSERT_TRUE(platform::registry_create_key(RegistryRoot::kCurrentUser, uninstall_key("write")));
    ASSERT_TRUE(platform::registry_set_value(
        RegistryRoot::kCurrentUser, uninstall_key("write"), "InstallLocation",
        {platform::RegistryType::kString, registry_text_bytes(install_dir.string())}));
    // The placeholders are filled in by the code under test. For an installed 3.0.0 on 64-bit x86
    // Linux the address ends in linux-x86_64-3.0.0.json, the name that manifest_name() builds.
    write_theme(base + "/file/{{target}}-{{arch}}-{{current_version}}.json");
  }

  void TearDown() override {
    // Also runs after a SetUp that stopped early, when server may still be -1. Passing that to
    // kill would signal every process the user may signal, hence the test. Waiting afterwards
    // reaps the child before its folder is deleted.
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    unsetenv("TAVRO_PLATFORM_RECORD_DIR");
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // An empty endpoint leaves the updater out altogether, which stands for a product without
  // updates. Tests call this again between checks, relying on the theme being read anew each time.
  void write_theme(const std::string& endpoint) {
    std::string updater =
        endpoint.empty() ? "" : R"(, "updater": {"endpoint": ")" + endpoint + R"("})";
    write_file(bin / "resources" / "theme.json",
               R"({"productId": "write", "productName": "Tavro Write", "productTagline": "T",
                   "identifier": "com.quenmar.write", "version": "3.0.0",
                   "installDir": {"windows": "W", "macos": "W", "linux": "w"})" +
                   updater + "}");
  }

  // Signs the message that binds version and archive together, so a signature made for one version
  // does not fit the same bytes offered under another. The result is base64 text, as the manifest
  // carries it.
  std::string sign(std::string_view version, std::string_view archive) {
    const std::string message = update_signed_message(version, archive);
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret_key.data()));
    return base64_encode(signature);
  }

  // The executable path lies in bin because theme.json is found in the resources folder beside it.
  // The certificate is handed over as the trusted authority, and without it the loopback server
  // would be refused.
  RecordingApp app() {
    RecordingApp rec(bin / "quenmar-installer");
    rec.app.update.ca_file = (root / "cert.pem").string();
    rec.app.update.public_key = public_key;
    return rec;
  }

  std::string manifest_name() {
    return std::string(platform::os_name()) + "-" + std::string(platform::arch_name()) +
           "-3.0.0.json";
  }

  fs::path root, bin, www, install_dir;
  // Stays -1 until the fork succeeds, which TearDown relies on.
  pid_t server = -1;
  std::string port, base, public_key, secret_key;
};

// Distinguishes three outcomes: an error, a success holding no update, and a success holding the
// manifest. The double dereference further down is for the third.
TEST_F(InstallerUpdates, CheckAnswersWhatTheServerOffers) {
  auto rec = app();
  // No manifest at the substituted address yet: the server's 404.
  auto missing = check_update(rec.app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Update server returned 404 Not Found");

  write_file(www / manifest_name(),
             R"({"version":"3.0.0","downloadUrl":"https://d","signature":"s"})");
  auto same = check_update(rec.app);
  ASSERT_TRUE(same) << same.error();
  // An offer of the version already installed is a success with nothing in it, not an error.
  EXPECT_FALSE(*same);
  // The server's log has to show the request under the installer's own name and version.
  EXPECT_NE(read_file(www / "requests.log").find(" quenmar-installer/1.0"), std::string::npos);

  write_file(www / manifest_name(),
             R"({"version":"3.1.0","downloadUrl":"https://d","signature":"s","published":"x"})");
  auto newer = check_update(rec.app);
  // Fails with "null" when no update was offered and with the error text when the check itself
  // failed.
  ASSERT_TRUE(newer && *newer) << (newer ? "null" : newer.error().text());
  EXPECT_EQ(
      write_record(**newer),
      R"({"version":"3.1.0","notes":"","downloadUrl":"https://d","signature":"s","size":0,"mandatory":false})");

  // The installed version, not the one the installer carries, decides.
  auto meta = read_record<InstalledProductMeta>(read_file(install_dir / ".quenmar-meta.json"));
  // The theme still says 3.0.0. Raising the metadata alone changes the version in the requested
  // address, so the manifest is copied to the 3.1.0 name, and its offer of 3.1.0 then counts as
  // nothing new.
  meta->version = "3.1.0";
  write_file(install_dir / ".quenmar-meta.json", write_meta_file_text(*meta));
  write_file(www / "linux-x86_64-3.1.0.json", read_file(www / manifest_name()));
  write_file(www / ("aarch64"), "");
  auto installed = check_update(rec.app);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(*installed);

  // Lacks the signature, a required key, so it has to fail while being parsed and not be taken for
  // an offer.
  write_file(www / "bad.json", R"({"version":"3.1.0","downloadUrl":"https://d"})");
  write_theme(base + "/file/bad.json");
  auto bad = check_update(rec.app);
  EXPECT_TRUE(bad.error().starts_with("Failed to parse update manifest: ")) << bad.error();

  // An empty prefix expects success without an update. The other rows expect an error that starts
  // with the given text, since what follows may depend on the network library.
  struct Case {
    std::string endpoint, prefix;
  } cases[] = {
      {base + "/none", ""},
      {base + "/status/404", "Update server returned 404 Not Found"},
      {"https://127.0.0.1:" + port + "/none", "Update check failed: "},
      {"http://example.com/m",
       "Insecure update URL rejected (HTTPS required): http://example.com/m"},
      {base + "/hang", "Update check failed: "},
  };
  // Keeps the endpoint that hangs from holding up the test: the request is given up after two
  // seconds and reported as a failed check.
  rec.app.update.check_total_timeout_s = 2;
  for (const auto& c : cases) {
    write_theme(c.endpoint);
    auto result = check_update(rec.app);
    if (c.prefix.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_FALSE(*result);
    } else {
      ASSERT_FALSE(result) << c.endpoint;
      EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
    }
  }
  write_theme("");
  auto none = check_update(rec.app);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Runs every refusal against the same installation first, so that the successful update at the end
// starts from an untouched 3.0.0.
TEST_F(InstallerUpdates, ApplyVerifiesTheSignatureBeforeTouchingAnything) {
  // There is no entry for lib itself, yet the file list expected after the update contains lib/,
  // so folders made on the way to a file are recorded too.
  const std::string archive = zstd_compress(
      tar_of({{"./", '5'}, {"app.exe", '0', "new program"}, {"lib/x.dll", '0', "x"}}));
  write_file(www / "update.tar.zst", archive);
  const std::string url = base + "/file/update.tar.zst";
  const std::string before = read_file(install_dir / ".quenmar-meta.json");

  // One attempt and the start of its expected error. The keyless row has a valid signature, so the
  // missing key alone can stop it, and the 3.0.0 row is signed correctly but is not newer than
  // what is installed. The short limit is for the download that has no end.
  struct Refused {
    UpdateInfo info;
    std::string prefix;
    bool keyless = false;
    long total_timeout = 600;
  } refused[] = {
      {{"3.1.0", "", url, sign("3.1.0", archive + "!")}, "Update signature verification failed: "},
      {{"3.1.0", "", url, "not base64"}, "Update signature verification failed: "},
      // A signed archive of one version offered as another.
      {{"3.2.0", "", url, sign("3.1.0", archive)}, "Update signature verification failed: "},
      {{"3.1.0", "", url, sign("3.1.0", archive)},
       "Update signing key not configured — cannot verify update authenticity. This build was not "
       "signed.",
       true},
      {{"3.1.0", "", base + "/status/404", sign("3.1.0", archive)},
       "Update signature verification failed: "},
      {{"3.1.0", "", "https://127.0.0.1:" + port + "/file/update.tar.zst", sign("3.1.0", archive)},
       "Download failed: "},
      {{"3.1.0", "", "http://example.com/u", sign("3.1.0", archive)},
       "Insecure update URL rejected (HTTPS required): http://example.com/u"},
      {{"3.1.0", "", base + "/endless", sign("3.1.0", archive)},
       "Download stream error: ",
       false,
       2},
      {{"3.0.0", "", url, sign("3.0.0", archive)},
       "Update 3.0.0 is not newer than the installed version 3.0.0"},
  };
  for (auto& c : refused) {
    auto rec = app();
    if (c.keyless) rec.app.update.public_key.clear();
    rec.app.update.download_total_timeout_s = c.total_timeout;
    auto result = apply_update(rec.app, c.info);
    ASSERT_FALSE(result) << c.info.downloadUrl;
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
    // Checked after each refusal, so a row that changed something is caught at once instead of
    // spoiling the rows after it.
    EXPECT_EQ(read_file(install_dir / "app.exe"), "old");
    EXPECT_EQ(read_file(install_dir / ".quenmar-meta.json"), before);
  }
  // Metadata that cannot be read stops a good update before it is fetched.
  write_file(install_dir / ".quenmar-meta.json", "{not json");
  {
    auto damaged = app();
    auto result = apply_update(damaged.app, UpdateInfo{"3.1.0", "", url, sign("3.1.0", archive)});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to parse meta: ")) << result.error();
    EXPECT_EQ(read_file(install_dir / "app.exe"), "old");
    // A download reports progress from its start, so an empty list shows that the damaged metadata
    // was noticed before that.
    EXPECT_TRUE(damaged.percents().empty());
  }
  // Puts the metadata back, since the update below needs to read it.
  write_file(install_dir / ".quenmar-meta.json", before);

  auto rec = app();
  // The command delivers its answer through a callback, possibly from another thread. The callback
  // refers to this local promise, so the test has to wait on the future before the promise goes
  // out of scope.
  std::promise<Result<std::string>> answer;
  auto future = answer.get_future();
  UpdateInfo good{"3.1.0", "Note", url, sign("3.1.0", archive), 0, false};
  ASSERT_TRUE(dispatch_command(rec.app, "apply_update",
                               R"({"updateInfo":)" + write_record(good) + "}",
                               [&](Result<std::string> r) { answer.set_value(std::move(r)); }));
  auto result = future.get();
  ASSERT_TRUE(result) << result.error();
  // The command has no value to return, and the page receives that as JSON null.
  EXPECT_EQ(*result, "null");
  EXPECT_EQ(read_file(install_dir / "app.exe"), "new program");
  EXPECT_EQ(read_file(install_dir / "lib" / "x.dll"), "x");
  auto meta = read_record<InstalledProductMeta>(read_file(install_dir / ".quenmar-meta.json"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->version, "3.1.0");
  // The old record with just the version changed is the expected file, so the installation time,
  // the sidecars and the shortcut flags have to survive the update.
  auto old_meta = read_record<InstalledProductMeta>(before);
  old_meta->version = "3.1.0";
  EXPECT_EQ(read_file(install_dir / ".quenmar-meta.json"), write_meta_file_text(*old_meta));
  // The uninstallation will know the new files too.
  EXPECT_EQ(read_file(install_dir / ".quenmar-files"), "app.exe\nlib/\nlib/x.dll\n");
  auto percents = rec.percents();
  auto details = rec.details();
  // The checks below index the second entry, so a shorter list has to stop the test here.
  ASSERT_GE(percents.size(), 4u);
  EXPECT_EQ(percents.front(), 5);
  EXPECT_EQ(details.front(), "Download in corso...");
  EXPECT_EQ(details[1].substr(0, 10), "Download: ");
  // Both sizes are shown in whole megabytes, and this archive is far smaller than one, so it reads
  // 0 of 0.
  EXPECT_EQ(details[1], "Download: 0 / 0 MB");
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(details.back(), "Aggiornamento completato");
  EXPECT_NE(std::find(details.begin(), details.end(), "Verifica firma..."), details.end());

  // An older signed archive cannot come back as the newer one.
  auto replay = apply_update(app().app, UpdateInfo{"3.1.0", "", url, sign("3.1.0", archive)});
  // The signature is still valid for this archive and version. What refuses it is the installed
  // version, which the update above raised to 3.1.0.
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error(), "Update 3.1.0 is not newer than the installed version 3.1.0");
}

// What the folder holds, path by path, with each file's bytes.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    // Folders are entered as well, so an empty one left behind by a failed update makes two
    // snapshots differ.
    out[fs::relative(e.path(), dir).generic_string()] =
        e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return out;
}

// Both archives are correctly signed, so they pass the signature check and fail later, during
// unpacking or while files are moved in. The whole folder is compared before and after, the
// metadata and the file list included.
TEST_F(InstallerUpdates, UpdateThatFailsKeepsTheInstalledVersionWhole) {
  // A folder of the user's stands where the update brings a file; the
  // archive lists it after files that are already moved in by then.
  write_file(install_dir / "zz-data" / "notes.txt", "mine");
  const std::string halfway = zstd_compress(tar_of({{"./", '5'},
                                                    {"app.exe", '0', "new program"},
                                                    {"lib/x.dll", '0', "x"},
                                                    {"zz-data", '0', "f"}}));
  std::string cut_tar = tar_of(
      {{"./", '5'}, {"app.exe", '0', "new program"}, {"lib/big.dll", '0', std::string(5000, 'b')}});
  // The first 1536 bytes are the header for ./ and the header and padded data of app.exe. Of the
  // remaining 1000, the header of lib/big.dll takes 512, which leaves 488 of its 5000 bytes.
  // Counting from zero, that is entry 2 in the expected message.
  cut_tar.resize(3 * 512 + 1000);
  // Compressed after the cut, so the frame and its checksum are intact and the damage shows only
  // when the tar entries are read.
  const std::string cut = zstd_compress(cut_tar);
  struct Case {
    std::string name, archive, message;
  } cases[] = {
      {"halfway through the move", halfway,
       "Failed to write file " + (install_dir / "zz-data").string() +
           ": a folder stands in its place"},
      {"signed but cut inside an entry", cut,
       "Payload integrity check FAILED: the tar archive ends inside entry 2 ('lib/big.dll')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, after the previous archive has failed against the same folder.
    const auto before = contents(install_dir);
    write_file(www / "update.tar.zst", c.archive);
    auto rec = app();
    auto result = apply_update(
        rec.app, UpdateInfo{"3.1.0", "", base + "/file/update.tar.zst", sign("3.1.0", c.archive)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(contents(install_dir), before);
    // The bar never went back: up from the signature check, never below it.
    auto percents = rec.percents();
    // The search starts at the signature check's 65, so the download figures before it are left
    // out. Equal neighbours still count as sorted, so a repeated percentage is accepted.
    auto check = std::find(percents.begin(), percents.end(), 65);
    ASSERT_NE(check, percents.end());
    EXPECT_TRUE(std::is_sorted(check, percents.end()));
  }
}

TEST_F(InstallerUpdates, ApplyNeedsTheInstalledProduct) {
  // The files and metadata stay on disk, so this shows that they are not enough without the
  // registry entry. The signature is unusable too, yet the error names the registry, so the
  // product is looked up first.
  ASSERT_TRUE(platform::registry_delete_tree(RegistryRoot::kCurrentUser, uninstall_key("write")));
  auto rec = app();
  auto result = apply_update(rec.app, UpdateInfo{"3.1.0", "", base + "/file/x", "s"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Product not found in registry: ")) << result.error();
  // No progress may be announced for an update that cannot begin.
  EXPECT_TRUE(rec.taken().empty());
}

}  // namespace
}  // namespace tavro::installer
