/*
 * Takes snapshots of a workspace into the vault and checks what is copied, how the Merkle root and
 * the Ed25519 signature tie a report to its folder, and what remains after failures and killed
 * runs. Tests typically write files into a temporary data directory, take a snapshot, then alter
 * the report, the copies or the key file and look at the verdict. Expected roots are built from
 * local hashing helpers, so they do not depend on the root function being tested. The first
 * snapshot creates the signing key and later ones reuse it, so the order matters: the tests that
 * limit file size take a normal snapshot first.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/util/json_bind.h"
#include "core/util/sha256.h"
#include "core/workspace/workspace.h"
#include "support/outside_tools.h"
#include "test_files.h"

namespace tavro::workspace {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// Builds the expected leaf hash: SHA-256 over a zero byte, the name, another zero byte and the raw
// 32-byte digest of the content. leaf("a", "1") therefore hashes 1 + 1 + 1 + 32 = 35 bytes. The
// result is raw bytes, not hexadecimal, because node joins raw hashes.
std::string leaf(std::string_view name, std::string_view content) {
  // The count-and-character constructor is needed here: a string made from the literal "\0" would
  // be empty and the prefix would be lost.
  std::string bytes(1, '\0');
  bytes += name;
  bytes.push_back('\0');
  auto digest = sha256(content);
  bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  auto out = sha256(bytes);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// Hashes a 0x01 byte followed by both children, 65 bytes for two raw hashes. The differing first
// byte keeps an inner node from being taken for a leaf. The digest is a temporary that lives until
// the end of the return expression, long enough for its 32 bytes to be copied.
std::string node(std::string_view left, std::string_view right) {
  return std::string(
      reinterpret_cast<const char*>(sha256("\x01" + std::string(left) + std::string(right)).data()),
      32);
}

// Fills in just the name and the content digest, the two values a leaf is made from; the Merkle
// tests need nothing else of the entry.
WorkspaceFileEntry entry_of(std::string name, std::string_view content) {
  WorkspaceFileEntry entry;
  entry.filename = std::move(name);
  entry.sha256 = sha256_hex(content);
  return entry;
}

// Each test gets a data directory of its own through TAVRO_DATA_DIR.
class Vault : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X characters, so the pattern has to be a modifiable
  // string. The variable set here belongs to the whole process and is inherited by forked
  // children, which is how the child in sync_with_file_limit works on the same directory.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavro-vault-XXXXXX").string();
    data_ = fs::path(mkdtemp(pattern.data()));
    setenv("TAVRO_DATA_DIR", data_.c_str(), 1);
    fs::create_directories(workspace());
  }
  // The error_code form of remove_all does not report a failed removal by throwing, so cleanup
  // cannot end the test run with an exception.
  void TearDown() override {
    unsetenv("TAVRO_DATA_DIR");
    std::error_code ec;
    fs::remove_all(data_, ec);
  }
  fs::path workspace() const { return data_ / "workspace_files"; }
  fs::path key_file() const { return data_ / "dataroom_ed25519.key"; }
  fs::path folder_of(const VaultSnapshotReport& r) const {
    return data_ / "workspace_vault" / r.snapshot_id;
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns a report. After a failed sync the caller goes on with an empty report,
  // so further failures in the same test may just follow from the first.
  VaultSnapshotReport snapshot() {
    auto report = sync_workspace_to_vault();
    EXPECT_TRUE(report) << report.error();
    return report.value_or(VaultSnapshotReport{});
  }

  fs::path data_;
};

// Surrounding blanks are dropped and both letter cases accepted. "abc" fails on its odd length of
// 3, while "0g" and the two bytes of an accented letter have an even length and fail on their
// digits.
TEST(VaultHex, DecodeTexts) {
  struct Case {
    std::string text;
    bool ok;
    std::string result;  // bytes, or the error
  } cases[] = {
      {"  0aFF\t", true, "\x0a\xff"},
      {"", true, ""},
      {"abc", false, "Lunghezza esadecimale dispari non valida"},
      {"0g", false, "Byte esadecimale non valido: invalid digit found in string"},
      {"\xC3\xA9", false, "Byte esadecimale non valido: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto decoded = hex_decode(c.text);
    ASSERT_EQ(decoded.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *decoded : decoded.error(), c.result) << c.text;
  }
  EXPECT_EQ(hex_encode("\x01\xab"), "01ab");
}

TEST(VaultMerkle, RootsOfNoneOneAndThreeFiles) {
  // With no files the root is the hash of a fixed text, and with a single file it is that file's
  // leaf without any node hash on top.
  EXPECT_EQ(compute_merkle_root_sha256({}), sha256_hex("TAVRO_EMPTY_VAULT_V3"));
  EXPECT_EQ(compute_merkle_root_sha256({entry_of("a.docx", "A")}), hex_encode(leaf("a.docx", "A")));
  // Sorted by name bytes ("B" < "a" < "ab"); the third leaf pairs with itself.
  std::string la = leaf("a", "1"), lab = leaf("ab", "2"), lb = leaf("B", "3");
  std::string expected = hex_encode(node(node(lb, la), node(lab, lab)));
  // The entries are passed as ab, a, B, so this holds only if the function does the sorting
  // itself.
  EXPECT_EQ(
      compute_merkle_root_sha256({entry_of("ab", "2"), entry_of("a", "1"), entry_of("B", "3")}),
      expected);
  // A digest that is not hexadecimal stands in as its own text.
  WorkspaceFileEntry odd{"x", "docx", 0, 0, "", "zz", ""};
  // The bytes hashed are 00, "x", 00, "zz": five in all, with the two characters in the place
  // where the 32 decoded digest bytes would be. With a single entry this leaf is the root.
  std::string bytes = std::string(1, '\0') + "x" + std::string(1, '\0') + "zz";
  EXPECT_EQ(compute_merkle_root_sha256({odd}), sha256_hex(bytes));
}

TEST_F(Vault, EmptyWorkspaceSnapshotHoldsOnlyTheManifest) {
  auto report = snapshot();
  EXPECT_EQ(report.synced_files, 0u);
  EXPECT_EQ(report.total_bytes, 0u);
  EXPECT_EQ(report.merkle_root_sha256, sha256_hex("TAVRO_EMPTY_VAULT_V3"));
  EXPECT_EQ(report.snapshot_id, "vault_snap_" + std::to_string(report.epoch_secs));
  // The two zeros are the file count and the byte total, in that order, between the time and the
  // root.
  EXPECT_EQ(report.signature_payload, "TAVRO-VAULT-V3|" + report.snapshot_id + "|" +
                                          std::to_string(report.epoch_secs) + "|0|0|" +
                                          report.merkle_root_sha256);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_of(report)))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"manifest_sha256.json"});
  auto manifest = read_file(folder_of(report) / "manifest_sha256.json");
  // The manifest is the report's pretty JSON byte for byte, with no newline after the closing
  // brace.
  EXPECT_EQ(manifest, json::to_pretty_json(report));
  EXPECT_TRUE(manifest.starts_with("{\n  \"snapshot_id\": \"vault_snap_")) << manifest;
  EXPECT_EQ(manifest.back(), '}');
  // value_or(false) turns an error into a failed expectation as well, so only a true verdict
  // passes.
  EXPECT_EQ(verify_vault_report_signature(report).value_or(false), true);
  EXPECT_TRUE(check_vault_snapshot_folder(report, folder_of(report)));
}

TEST_F(Vault, RecomputedByAnIndependentScript) {
  if (!test_support::have_python_modules({"cryptography.hazmat.primitives.asymmetric.ed25519"})) {
    TAVRO_SKIP_OR_FAIL() << test_support::kPython3
                         << " with the cryptography package is not installed";
  }
  const char* source = std::getenv("TAVRO_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  write_file(workspace() / "Report Q4.docx", "docx bytes");
  write_file(workspace() / "b.xlsx", std::string(70000, 'x'));
  write_file(workspace() / "r\xC3\xA9sum\xC3\xA9.pdf", "pdf");
  auto report = snapshot();
  EXPECT_EQ(report.synced_files, 3u);
  // 10 bytes of "docx bytes", 70000 of x and 3 of "pdf" give 70013.
  EXPECT_EQ(report.total_bytes, 70013u);
  const std::string script = std::string(source) + "/tests/workspace/check_vault.py";
  const std::string out = (data_ / "check.out").string();
  // Standard output and errors both go to the out file, which each run overwrites. The single
  // quotes let the shell take paths with blanks as one argument.
  auto run = [&] {
    std::string command = std::string(test_support::kPython3) + " '" + script + "' '" +
                          folder_of(report).string() + "' '" + key_file().string() + "' > '" + out +
                          "' 2>&1";
    return std::system(command.c_str());
  };
  EXPECT_EQ(run(), 0) << read_file(out);
  // An exact match, so any warning the script printed to either stream would fail the test too.
  EXPECT_EQ(read_file(out), report.merkle_root_sha256 + "\n");

  // One byte of a copy changed: the script and the service both see it.
  write_file(folder_of(report) / "b.xlsx", std::string(69999, 'x') + "y");
  // The altered copy still has 69999 + 1 = 70000 bytes, so its size gives nothing away and only
  // the content hash can differ.
  EXPECT_NE(run(), 0);
  auto checked = check_vault_snapshot_folder(report, folder_of(report));
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("Contenuto dello snapshot " + report.snapshot_id +
                                          " non corrispondente al manifest: radice Merkle "))
      << checked.error();
}

TEST_F(Vault, SignedFieldsDecideTheVerdict) {
  write_file(workspace() / "a.docx", "A");
  const auto report = snapshot();
  ASSERT_TRUE(verify_vault_report_signature(report).value_or(false));
  // A change to a signed field must give false. The three cases expected to stay true change
  // vault_path and signature_payload, on which the verdict does not depend, and the letter case of
  // the signature digits, which decode to the same bytes.
  struct Case {
    const char* what;
    void (*change)(VaultSnapshotReport&);
    bool valid;
  } cases[] = {
      {"snapshot_id", [](VaultSnapshotReport& r) { r.snapshot_id += "0"; }, false},
      {"epoch_secs", [](VaultSnapshotReport& r) { r.epoch_secs += 1; }, false},
      {"synced_files", [](VaultSnapshotReport& r) { r.synced_files += 1; }, false},
      {"total_bytes", [](VaultSnapshotReport& r) { r.total_bytes += 1; }, false},
      {"merkle_root", [](VaultSnapshotReport& r) { r.merkle_root_sha256[0] ^= 1; }, false},
      {"signature bit",
       [](VaultSnapshotReport& r) {
         // Digit 5 is the low half of signature byte 2. It is replaced by another valid digit so
         // that the text still decodes and the result is a false verdict instead of a decoding
         // error.
         r.ed25519_signature_hex[5] = r.ed25519_signature_hex[5] == '0' ? '1' : '0';
       },
       false},
      {"vault_path", [](VaultSnapshotReport& r) { r.vault_path = "/elsewhere"; }, true},
      {"signature_payload", [](VaultSnapshotReport& r) { r.signature_payload = "anything"; }, true},
      {"upper-case hex",
       [](VaultSnapshotReport& r) {
         for (auto& c : r.ed25519_signature_hex) c = static_cast<char>(toupper(c));
       },
       true},
  };
  for (const auto& c : cases) {
    // A fresh copy for every case keeps one change from affecting the next.
    auto changed = report;
    c.change(changed);
    auto verdict = verify_vault_report_signature(changed);
    // A signature that does not match is a successful check with the value false; errors are kept
    // for input that cannot be decoded.
    ASSERT_TRUE(verdict) << c.what << ": " << verdict.error();
    EXPECT_EQ(*verdict, c.valid) << c.what;
  }
}

TEST_F(Vault, UndecodableKeysAndSignaturesAreErrors) {
  const auto report = snapshot();
  std::string malformed = "02" + std::string(62, '0');    // y = 2 is on no point of the curve
  std::string small_order = "03" + std::string(62, '0');  // y = 3 decodes, but is not our key
  // The lengths pick out the check that answers: 63 digits are odd, 62 make 31 bytes, and "g" plus
  // 63 digits has the right length, so the bad digit decides. For the signature, 127 digits are
  // odd and 126 make 63 bytes, one short of 64.
  struct Case {
    std::string key, signature;
    std::string error;  // empty: a verdict of false
  } cases[] = {
      {std::string(63, 'a'), report.ed25519_signature_hex,
       "Lunghezza esadecimale dispari non valida"},
      {std::string(62, 'a'), report.ed25519_signature_hex,
       "Chiave pubblica Ed25519 non valida (attesi 32 byte)"},
      {"g" + std::string(63, 'a'), report.ed25519_signature_hex,
       "Byte esadecimale non valido: invalid digit found in string"},
      {report.ed25519_public_key_hex, std::string(127, '0'),
       "Lunghezza esadecimale dispari non valida"},
      {report.ed25519_public_key_hex, std::string(126, '0'),
       "Firma Ed25519 non valida (attesi 64 byte)"},
      {malformed, report.ed25519_signature_hex,
       "Chiave pubblica Ed25519 malformata: signature error: Cannot decompress Edwards point"},
      {small_order, report.ed25519_signature_hex, ""},
  };
  for (const auto& c : cases) {
    auto changed = report;
    changed.ed25519_public_key_hex = c.key;
    changed.ed25519_signature_hex = c.signature;
    auto verdict = verify_vault_report_signature(changed);
    if (c.error.empty()) {
      // The fallback is true, so an error here would fail the expectation; only a real verdict of
      // false passes.
      EXPECT_EQ(verdict.value_or(true), false) << c.key;
    } else {
      ASSERT_FALSE(verdict) << c.key;
      EXPECT_EQ(verdict.error(), c.error);
    }
  }
}

// The forged report carries a correct signature over its own fields, made with the very key it
// names. It must still be refused, because a report counts only when its key is the one of this
// data directory.
TEST_F(Vault, ForeignSignerNeverVerifies) {
  const auto report = snapshot();
  // sodium_init gives 0 the first time, 1 when the library was already initialised and -1 on
  // failure, hence the test for at least 0.
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[32], sk[64], sig[64];
  crypto_sign_keypair(pk, sk);
  auto forged = report;
  // The count is changed before the text is built, so the new signature covers the value 7.
  forged.synced_files = 7;
  std::string text = vault_signed_text(forged);
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), sk);
  forged.ed25519_public_key_hex = hex_encode(std::string_view(reinterpret_cast<char*>(pk), 32));
  forged.ed25519_signature_hex = hex_encode(std::string_view(reinterpret_cast<char*>(sig), 64));
  EXPECT_EQ(verify_vault_report_signature(forged).value_or(true), false);
}

// Three files lie in the workspace, but the count, the 4 bytes and the root must speak of
// good.docx alone. CON is a device name on Windows, and the third file has the name of the
// snapshot's own manifest.
TEST_F(Vault, OnlyCopiedFilesAreCountedAndAttested) {
  write_file(workspace() / "good.docx", "good");
  write_file(workspace() / "CON.docx", "reserved name, never read");
  write_file(workspace() / "manifest_sha256.json", "would be overwritten");
  auto report = snapshot();
  EXPECT_EQ(report.synced_files, 1u);
  EXPECT_EQ(report.total_bytes, 4u);
  EXPECT_EQ(report.merkle_root_sha256, compute_merkle_root_sha256({entry_of("good.docx", "good")}));
  EXPECT_TRUE(check_vault_snapshot_folder(report, folder_of(report)));
  EXPECT_NE(read_file(folder_of(report) / "manifest_sha256.json"), "would be overwritten");
}

TEST_F(Vault, EverySnapshotGetsItsOwnFolder) {
  write_file(workspace() / "a.docx", "1");
  auto first = snapshot();
  write_file(workspace() / "b.docx", "2");
  auto second = snapshot();
  auto third = snapshot();
  EXPECT_NE(first.snapshot_id, second.snapshot_id);
  EXPECT_NE(second.snapshot_id, third.snapshot_id);
  // Ids are built from whole seconds. Two snapshots in one second need the suffix, for example
  // vault_snap_100 and then vault_snap_100_2; if the clock moved on between them, the ids differ
  // without it.
  if (first.epoch_secs == second.epoch_secs) {
    EXPECT_EQ(second.snapshot_id, first.snapshot_id + "_2");
  }
  // b.docx was added after the first snapshot, whose folder must still match its own report of one
  // file.
  EXPECT_TRUE(check_vault_snapshot_folder(first, folder_of(first)));
  EXPECT_EQ(first.synced_files, 1u);
  auto latest = read_latest_vault_manifest();
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->folder, folder_of(third));
  for (const auto& r : {first, second, third})
    EXPECT_TRUE(verify_vault_report_signature(r).value_or(false));
}

TEST_F(Vault, KeyFileIsPrivateAndKept) {
  auto first = snapshot();
  struct stat st {};
  ASSERT_EQ(stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string seed_text = read_file(key_file());
  // 64 hexadecimal digits hold the 32 bytes of an Ed25519 seed.
  EXPECT_EQ(seed_text.size(), 64u);
  EXPECT_EQ(seed_text.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Upper-case digits with blanks around them are the same key; a key file
  // that others may read is narrowed to its owner.
  std::string upper = seed_text;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  write_file(key_file(), "  " + upper + "\n");
  chmod(key_file().c_str(), 0644);
  auto second = snapshot();
  // An equal public key shows that the rewritten file was read as the same seed and not replaced
  // by a new one.
  EXPECT_EQ(second.ed25519_public_key_hex, first.ed25519_public_key_hex);
  ASSERT_EQ(stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(verify_vault_report_signature(first).value_or(false));
}

// The three texts decode to 31 bytes, to 33 bytes and not at all. The sync that meets such a key
// fails and moves it aside, so the change of key is reported; only the sync after that creates a
// new one.
TEST_F(Vault, DamagedKeyIsSetAsideAndReported) {
  for (std::string damaged :
       {std::string(62, 'a'), std::string(66, 'a'), std::string("not a key")}) {
    // Puts a usable key in place for this round: newly made in the first, the one left by the
    // previous round afterwards.
    auto before = snapshot();
    write_file(key_file(), damaged);
    auto refused = sync_workspace_to_vault();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Chiave di firma del vault danneggiata ("))
        << refused.error();
    // The damaged text is kept beside, under the name the error gives.
    fs::path aside;
    for (const auto& e : fs::directory_iterator(data_)) {
      if (e.path().filename().string().starts_with("dataroom_ed25519.key.damaged-"))
        aside = e.path();
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(read_file(aside), damaged);
    EXPECT_NE(refused.error().find(aside.string()), std::string::npos) << refused.error();
    // Removed so that the search in the next round can find only that round's file.
    fs::remove(aside);
    // The next snapshot makes a new key; reports of the old one no longer verify.
    auto after = snapshot();
    EXPECT_NE(after.ed25519_public_key_hex, before.ed25519_public_key_hex);
    EXPECT_EQ(verify_vault_report_signature(before).value_or(true), false);
  }
  // A folder where the key should be is an error and stays as it is.
  fs::remove(key_file());
  fs::create_directory(key_file());
  auto refused = sync_workspace_to_vault();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::is_directory(key_file()));
}

// A snapshot creates a missing key, but a check must not: it answers false and leaves the key file
// absent.
TEST_F(Vault, VerificationNeverWritesTheKey) {
  auto report = snapshot();
  fs::remove(key_file());
  EXPECT_EQ(verify_vault_report_signature(report).value_or(true), false);
  EXPECT_FALSE(fs::exists(key_file()));
}

// Runs the sync in a child process whose files may not grow past `limit`
// bytes; the sync's error text, or "ok".
std::string sync_with_file_limit(rlim_t limit) {
  // The pipe carries the result text back, since the child's memory is separate from the parent's.
  // The limit is set in a child because an unprivileged process cannot raise a lowered hard limit
  // again, and the later tests need to write freely.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // By default the signal sent on passing the size limit would kill the child. With it ignored,
    // the write fails with EFBIG and the sync can report the error.
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    auto result = sync_workspace_to_vault();
    std::string text = result ? "ok" : result.error().text();
    (void)!write(fds[1], text.data(), text.size());
    // _exit leaves without running exit handlers or flushing output buffers copied from the
    // parent, so nothing of the test program runs or prints twice.
    _exit(0);
  }
  // The parent must close its own write end, or the read loop would never see the end of the data.
  close(fds[1]);
  std::string text;
  char buffer[512];
  // Reads to the end before waiting; the other way round, a child with more text than the pipe
  // holds would block while the parent waits for it.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

TEST_F(Vault, ManifestThatCannotBeWrittenFailsTheSnapshot) {
  write_file(workspace() / "a.docx", "small");
  (void)snapshot();  // the key exists before the limit
  // A child process whose files may not grow past 64 bytes: the copy fits,
  // the manifest does not.
  const std::string text = sync_with_file_limit(64);
  EXPECT_TRUE(text.starts_with("Impossibile scrivere il manifest del vault ")) << text;
  // No folder without its manifest is left, and the newest complete snapshot is still found.
  for (const auto& e : fs::directory_iterator(data_ / "workspace_vault")) {
    // The folder of the first, unlimited snapshot is still here, so the loop has something to
    // check.
    EXPECT_TRUE(fs::exists(e.path() / "manifest_sha256.json")) << e.path();
  }
}

TEST_F(Vault, LatestManifestIgnoresOtherFolders) {
  EXPECT_FALSE(read_latest_vault_manifest().value_or(std::nullopt).has_value());
  auto report = snapshot();
  // The number is far above the current time in seconds, so a choice by name alone would pick this
  // folder.
  fs::create_directories(data_ / "workspace_vault" /
                         "vault_snap_99999999999");  // unfinished: no manifest
  fs::create_directories(data_ / "workspace_vault" / "other");
  auto latest = read_latest_vault_manifest();
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->folder, folder_of(report));
  EXPECT_EQ(vault_snapshot_folder(report.snapshot_id), folder_of(report));
  // An id that would lead out of the vault folder gives no path. Nor does the suffix _1, as the
  // numbering of snapshots within one second starts at 2.
  EXPECT_FALSE(vault_snapshot_folder("../workspace_files"));
  EXPECT_FALSE(vault_snapshot_folder("vault_snap_1_1"));
}

TEST_F(Vault, ACopyThatFailsFailsTheSnapshotAndLeavesNothing) {
  write_file(workspace() / "small.docx", "fits");
  write_file(workspace() / "large.xlsx", std::string(4096, 'x'));
  (void)snapshot();  // the key exists before the limit
  // Counted after the first snapshot, so that the comparison below shows the failed run added no
  // folder and removed none.
  const auto before =
      std::distance(fs::directory_iterator(data_ / "workspace_vault"), fs::directory_iterator());
  const std::string text = sync_with_file_limit(1024);
  EXPECT_TRUE(text.starts_with("Impossibile copiare large.xlsx nello snapshot del vault ")) << text;
  // This is the system's text for EFBIG: the 4096 bytes of large.xlsx pass the limit of 1024,
  // while small.docx fits.
  EXPECT_NE(text.find("File too large"), std::string::npos) << text;
  // No snapshot of what happened to fit: the folder is gone.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(data_ / "workspace_vault"), fs::directory_iterator()),
      before);
  // A complete snapshot leaves no marker behind.
  auto report = snapshot();
  EXPECT_EQ(report.synced_files, 2u);
  for (const auto& e : fs::directory_iterator(folder_of(report))) {
    // Names starting this way include the .tavro-sync- marker that shows which process is filling
    // a folder.
    EXPECT_FALSE(e.path().filename().string().starts_with(".tavro")) << e.path();
  }
}

TEST_F(Vault, EveryNegativeVerdictSaysWhy) {
  write_file(workspace() / "a.docx", "A");
  const auto report = snapshot();
  auto changed = report;
  changed.total_bytes += 1;
  auto tampered = check_vault_report_signature(changed);
  ASSERT_TRUE(tampered);
  EXPECT_FALSE(tampered->valid);
  EXPECT_TRUE(tampered->reason.starts_with("La firma Ed25519 non corrisponde ai campi del report"))
      << tampered->reason;
  // The reason quotes the text rebuilt from the changed fields, so the reader can see what the
  // signature was compared with.
  EXPECT_NE(tampered->reason.find(vault_signed_text(changed)), std::string::npos)
      << tampered->reason;

  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[32], sk[64];
  crypto_sign_keypair(pk, sk);
  auto foreign = report;
  // Only the key is swapped, so the signature does not fit it either; the reason must name the
  // foreign key and not the mismatch.
  foreign.ed25519_public_key_hex = hex_encode(std::string_view(reinterpret_cast<char*>(pk), 32));
  auto other_key = check_vault_report_signature(foreign);
  ASSERT_TRUE(other_key);
  EXPECT_EQ(other_key->reason,
            "Report firmato con una chiave diversa da quella di questa installazione");

  // Without a key the check still returns a verdict, invalid with a reason, and not an error.
  fs::remove(key_file());
  auto no_key = check_vault_report_signature(report);
  ASSERT_TRUE(no_key);
  EXPECT_FALSE(no_key->valid);
  EXPECT_TRUE(no_key->reason.starts_with("Nessuna chiave di firma del vault utilizzabile"))
      << no_key->reason;

  // A good signature has no reason.
  write_file(workspace() / "b.docx", "B");
  // The key was removed above, so this snapshot makes a new one. A new report is needed because
  // the earlier one was signed with the old key.
  auto fresh = snapshot();
  auto good = check_vault_report_signature(fresh);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->valid);
  EXPECT_EQ(good->reason, "");
}

// The id of a process that has ended.
uint64_t ended_process_id() {
  // Waiting for the child matters: until it is reaped, a finished process still holds its id and
  // could be taken for a running one. The id then stays free until the system hands it out again.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return static_cast<uint64_t>(pid);
}

// Moves the modification time back, which stands in for waiting hours in the test.
void age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

TEST_F(Vault, LeftoversOfAKilledRunAreRemovedAndNothingElse) {
  const std::string dead = std::to_string(ended_process_id());
  const fs::path vault = data_ / "workspace_vault";
  struct Case {
    fs::path path;
    bool folder;
    // Zero means the entry keeps the time at which the test made it.
    std::chrono::seconds age;
    bool removed;
  } cases[] = {
      // Temporary files of interrupted saves: removed when their process is gone.
      {workspace() / (".tavro-save-" + dead + ".4-report.docx"), false, {}, true},
      {data_ / (".tavro-save-" + dead + ".0-recent_files.json"), false, {}, true},
      {workspace() / ".tavro-save-1.4-report.docx", false, {}, false},  // pid 1 runs
      // The older form without a process id: only when long untouched.
      {workspace() / ".tavro-save-12-old.xlsx", false, std::chrono::hours(2), true},
      {workspace() / ".tavro-save-13-new.xlsx", false, {}, false},
      // Names of the user's that look alike are never touched.
      {workspace() / ".tavro-save-notes.txt", false, std::chrono::hours(2), false},
      {workspace() / "report.docx", false, std::chrono::hours(2), false},
      // Snapshot folders without a manifest.
      {vault / "vault_snap_100", true, {}, true},   // marker of a process that is gone
      {vault / "vault_snap_101", true, {}, false},  // marker of a running process
      {vault / "vault_snap_102", true, std::chrono::minutes(5), true},  // no marker, long untouched
      {vault / "vault_snap_103", true, {}, false},                      // no marker, just made
      {vault / "not_a_snapshot", true, std::chrono::minutes(5), false},
  };
  for (const auto& c : cases) {
    if (c.folder) {
      fs::create_directories(c.path);
      write_file(c.path / "a.docx", "copied");
    } else {
      write_file(c.path, "bytes");
    }
  }
  // The marker's name ends in the process id and its content is empty. Both folders are equally
  // new, so only the id, ended or running, separates the two outcomes.
  write_file(vault / "vault_snap_100" / (".tavro-sync-" + dead), "");
  write_file(vault / "vault_snap_101" / ".tavro-sync-1", "");
  // A complete snapshot stays whatever its age.
  write_file(workspace() / "kept.docx", "K");
  const auto complete = snapshot();
  // Ages are set after the last write into these folders, because adding a file to a folder renews
  // its modification time.
  for (const auto& c : cases) {
    if (c.age.count() > 0) age(c.path, c.age);
  }
  age(folder_of(complete), std::chrono::hours(3));

  // A disk save outside the data directory that a crash cut short.
  const fs::path outside = data_ / "user_folder";
  // This file lies outside the places where the data directory keeps its own files. The note in
  // pending_saves, named with the same process id and number and holding the folder's path, is
  // what leads the cleanup there.
  write_file(outside / (".tavro-save-" + dead + ".9-out.docx"), "partial");
  write_file(outside / "out.docx", "the user's file");
  write_file(data_ / "pending_saves" / (dead + ".9"), outside.string());
  {
    // The object's scope ends before the cleanup runs, and the check for an empty pending_saves
    // below covers its note as well.
    PendingDiskSave live(data_ / "elsewhere");  // this process's own note, in use
  }

  const Leftovers found = remove_crash_leftovers();
  // Compares both ways: what should go must be gone, and what should stay must still exist.
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(c.path), c.removed) << c.path;
  EXPECT_TRUE(fs::exists(folder_of(complete) / "manifest_sha256.json"));
  EXPECT_FALSE(fs::exists(outside / (".tavro-save-" + dead + ".9-out.docx")));
  EXPECT_EQ(read_file(outside / "out.docx"), "the user's file");
  EXPECT_TRUE(fs::is_empty(data_ / "pending_saves"));
  // Three files from the table and the one in user_folder.
  EXPECT_EQ(found.temporary_files.size(), 4u);
  // vault_snap_100, by its marker, and vault_snap_102, by its age.
  EXPECT_EQ(found.snapshots.size(), 2u);
}

}  // namespace
}  // namespace tavro::workspace
