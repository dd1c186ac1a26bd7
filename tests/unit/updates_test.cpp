// The updater's pieces that need no network: versions, the manifest, minisign signatures made by the
// minisign program itself, installing over a program file, re-executing, and the status and its cache.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "app/updates/install.hpp"
#include "app/updates/manifest.hpp"
#include "app/updates/minisign.hpp"
#include "app/updates/semver.hpp"
#include "app/updates/signed_release.hpp"
#include "app/updates/updates.hpp"
#include "support/log_capture.hpp"
#include "support/release_signing.hpp"

namespace tarnwick::updates {
namespace {

namespace fs = std::filesystem;
using testing::release::edit_signature;
using testing::release::read_file;
using testing::release::ReleaseKey;
using testing::release::TempDir;
using testing::release::write_file;

// The span points into the caller's string and owns nothing. A temporary, as in
// bytes_of(package()), therefore works only as an argument inside the same full expression;
// storing the span would leave it dangling.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Asking an error for a kind it does not hold gives null. The fallback then returns a marked text
// instead of dereferencing it, so a comparison with an expected message fails and shows the error
// that really came.
std::string update_text(const Error& error) {
  const auto* update = error.get<errors::Update>();
  return update ? update->message : "not an update error: " + error.text();
}

// --- versions -------------------------------------------------------------------------------------------

struct OrderCase {
  const char* lower;
  const char* higher;
};
// GoogleTest finds this overload through the parameter's namespace and uses it to name the case in
// failures, in place of a dump of the struct's bytes.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.lower << " < " << c.higher; }
class SemverOrder : public ::testing::TestWithParam<OrderCase> {};

// The pair is compared in both directions, so a compare that answers "less" whatever its arguments
// would fail the second expectation.
TEST_P(SemverOrder, HigherOutranksLower) {
  auto lower = parse_semver(GetParam().lower);
  auto higher = parse_semver(GetParam().higher);
  ASSERT_TRUE(lower && higher);
  EXPECT_EQ(compare(*lower, *higher), std::strong_ordering::less);
  EXPECT_EQ(compare(*higher, *lower), std::strong_ordering::greater);
}

// Every pair is strictly ordered, lower first. The pre-release pairs cover the separate rules: a
// pre-release ranks below its own release, a longer identifier list outranks its prefix, a number
// ranks below a word (alpha.1 before alpha.beta), and numbers compare by value (2 before 11).
INSTANTIATE_TEST_SUITE_P(
    Precedence, SemverOrder,
    ::testing::Values(OrderCase{"0.1.5", "0.1.6"}, OrderCase{"0.1.5", "0.2.0"}, OrderCase{"0.1.5", "1.0.0"},
                      OrderCase{"0.1.9", "0.1.10"},  // numbers, not text
                      OrderCase{"0.1.6-rc.1", "0.1.6"}, OrderCase{"0.1.5", "0.1.6-rc.1"},
                      OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"}, OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                      OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"}, OrderCase{"1.0.0-beta", "1.0.0-rc.1"}));

TEST(Semver, BuildMetadataDoesNotCount) {
  // Both texts must parse, since the results are dereferenced unchecked. Equal, not merely "not
  // greater", is what keeps a rebuild of the running version from counting as an update.
  EXPECT_EQ(compare(*parse_semver("0.1.5+linux.7"), *parse_semver("0.1.5")), std::strong_ordering::equal);
}

TEST(Semver, RefusesWhatIsNotASemanticVersion) {
  // Each text breaks one rule of the grammar: too few or too many numbers, a leading zero, an
  // empty identifier, stray characters. The last has a 20-digit major number, above the 64-bit
  // limit of about 1.8e19, so it must be refused rather than wrap round to a small version.
  for (const char* text : {"", "0.1", "0.1.5.1", "v0.1.6", "01.1.5", "0.1.5-", "0.1.5-01", "0.1.5 ", "0.1.x", "0.1.5+",
                           "0.1.5-a..b", "-1.0.0", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(text)) << text;
}

// --- the manifest ---------------------------------------------------------------------------------------

std::string manifest(const std::string& version, const std::string& platforms) {
  // The pieces are pasted in without escaping: version must hold no quotes or backslashes, and
  // platforms must itself be JSON text, such as "{}".
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2025-01-02T03:04:05Z","platforms":)" +
         platforms + "}";
}
const std::string kLinuxPackage = R"({"linux-x86_64":{"url":"https://dl.example/tarnwick-0.1.6","signature":"c2ln"}})";

TEST(Manifest, NewerReleaseCarriesThePackageOfThisPlatform) {
  auto release = newer_release(manifest("0.1.6", kLinuxPackage), "0.1.5", "linux-x86_64");
  // The result has two layers. The outer one says whether the check succeeded, the inner one
  // whether a newer release exists, so both are asserted before the release's fields are read.
  ASSERT_TRUE(release) << update_text(release.error());
  ASSERT_TRUE(*release);
  EXPECT_EQ((*release)->version, "0.1.6");
  EXPECT_EQ((*release)->url, "https://dl.example/tarnwick-0.1.6");
  EXPECT_EQ((*release)->signature, "c2ln");
  EXPECT_EQ((*release)->notes, "Fixes");
  EXPECT_EQ((*release)->pub_date, "2025-01-02T03:04:05Z");
}

// The empty platforms object would be an error for a newer version, so success here shows that the
// versions are compared before a package is looked up. Against 0.1.5, 0.1.5-rc.2 ranks lower and
// 0.1.5+build.9 ranks equal.
TEST(Manifest, SameOrOlderVersionIsNoUpdateEvenWithoutAPackage) {
  for (const char* version : {"0.1.5", "0.1.4", "0.1.5-rc.2", "0.1.5+build.9"}) {
    auto release = newer_release(manifest(version, "{}"), "0.1.5", "linux-x86_64");
    ASSERT_TRUE(release) << version << ": " << update_text(release.error());
    EXPECT_FALSE(*release) << version;
  }
}

// The other manifest tests pass their platform key explicitly and so do not depend on the machine;
// only this one ties the key to the architecture being built.
TEST(Manifest, PlatformKeyNamesThisBuild) { EXPECT_EQ(platform_key(), "linux-" + std::string(identity::kArch)); }

struct BadManifest {
  // This becomes the last part of the test's name, so it must be unique within the suite and hold
  // only letters, digits and underscores.
  const char* name;
  std::string json;
  const char* message;
};
void PrintTo(const BadManifest& c, std::ostream* out) { *out << c.name; }
class ManifestErrors : public ::testing::TestWithParam<BadManifest> {};

// The running version is fixed at 0.1.5, so a case meant to reach the package checks has to offer
// something newer; with an older version the result would be "no update", not an error.
TEST_P(ManifestErrors, FailTheCheck) {
  auto release = newer_release(GetParam().json, "0.1.5", "linux-x86_64");
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().code(), "update");
  EXPECT_EQ(update_text(release.error()), GetParam().message);
}

// The cases also pin the order of the checks. PrefixedVersion has no platforms but is blamed on
// its version, and NotesNotText has an empty platforms object but is blamed on its notes, so both
// fields are examined before the package is looked up.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ManifestErrors,
    ::testing::Values(
        BadManifest{"NotJson", "<html>", "manifest is not a JSON object"},
        BadManifest{"Array", "[]", "manifest is not a JSON object"},
        BadManifest{"NoVersion", R"({"platforms":{}})", "manifest: the release has no \"version\" text"},
        BadManifest{"NumericVersion", R"({"version":0.2})", "manifest: the release has no \"version\" text"},
        BadManifest{"PrefixedVersion", R"({"version":"v0.1.6"})", "manifest: \"v0.1.6\" is not a semantic version"},
        BadManifest{"NoPlatforms", R"({"version":"0.1.6"})", "manifest has no \"platforms\" object"},
        BadManifest{"OtherPlatformOnly", manifest("0.1.6", R"({"darwin-aarch64":{"url":"https://x","signature":"s"}})"),
                    "manifest has no package for linux-x86_64"},
        BadManifest{"NoSignature", manifest("0.1.6", R"({"linux-x86_64":{"url":"https://x"}})"),
                    "manifest: the package for linux-x86_64 has no \"signature\" text"},
        BadManifest{"PlainHttpPackage", manifest("0.1.6", R"({"linux-x86_64":{"url":"http://x","signature":"s"}})"),
                    "manifest: the package address is not https"},
        BadManifest{"NotesNotText", R"({"version":"0.1.6","notes":3,"platforms":{}})",
                    "manifest: \"notes\" is not a string"}),
    [](const auto& test) { return std::string(test.param.name); });

// --- minisign ---------------------------------------------------------------------------------------------

class Minisign : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so no test runs with a public key
  // that was not decoded.
  void SetUp() override {
    write_file(package_, "#!/bin/sh\necho tarnwick 0.1.6\n");
    auto decoded = minisign::decode_public_key(key_.pubkey());
    ASSERT_TRUE(decoded) << update_text(decoded.error());
    public_key_ = *decoded;
  }
  std::string package() const { return read_file(package_); }

  // Members are built in declaration order and package_ takes its path from dir_, so dir_ has to
  // stay above it.
  TempDir dir_;
  fs::path package_ = dir_ / "package";
  ReleaseKey key_;
  minisign::PublicKey public_key_;
};

// The second argument of sign is the trusted comment and the third selects the legacy form. Legacy
// signatures cover the package bytes themselves, prehashed ones a hash of them, so verify has to
// handle both.
TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
  EXPECT_TRUE(minisign::verify(public_key_, bytes_of(package()), key_.sign(package_)));
  EXPECT_TRUE(minisign::verify(public_key_, bytes_of(package()), key_.sign(package_, "legacy", true)));
}

TEST_F(Minisign, GivesTheTrustedCommentWithAndWithoutThePackage) {
  // The tab is part of the comment and must come back unchanged; the "trusted comment: " label in
  // front of it must not come back.
  std::string signature = key_.sign(package_, "version:0.1.6\tfile:package");
  auto verified = minisign::verify(public_key_, bytes_of(package()), signature);
  ASSERT_TRUE(verified) << update_text(verified.error());
  EXPECT_EQ(*verified, "version:0.1.6\tfile:package");
  auto comment = minisign::trusted_comment(public_key_, signature);
  ASSERT_TRUE(comment) << update_text(comment.error());
  EXPECT_EQ(*comment, "version:0.1.6\tfile:package");

  // Without the package only the comment's own signature can be checked, and it is.
  auto forged = minisign::trusted_comment(public_key_, edit_signature(signature, [](std::string& text) {
                                            // 13 is the length of "version:0.1.6", and the
                                            // replacement is just as long, so only one digit of
                                            // the signed text changes and the file stays well
                                            // formed.
                                            text.replace(text.find("version:0.1.6"), 13, "version:0.1.9");
                                          }));
  ASSERT_FALSE(forged);
  EXPECT_EQ(update_text(forged.error()), "trusted comment verification failed");
  // A different signer is reported as another key rather than as a bad signature. Only the start
  // of the message is compared, because more text follows it.
  ReleaseKey other;
  auto stranger = minisign::trusted_comment(public_key_, other.sign(package_, "version:0.1.6\tfile:package"));
  ASSERT_FALSE(stranger);
  EXPECT_TRUE(update_text(stranger.error()).starts_with("the package was signed with another key"));
}

TEST_F(Minisign, RefusesATamperedPackage) {
  std::string signature = key_.sign(package_);
  std::string tampered = package();
  // The package ends in a newline, so this changes one byte and keeps the length; a check of the
  // size alone would not notice.
  tampered.back() = ' ';
  auto result = minisign::verify(public_key_, bytes_of(tampered), signature);
  ASSERT_FALSE(result);
  EXPECT_EQ(update_text(result.error()), "signature verification failed");

  // The legacy form is checked separately because it is verified over different input, so refusing
  // the prehashed one proves nothing about it.
  auto legacy = minisign::verify(public_key_, bytes_of(tampered), key_.sign(package_, "legacy", true));
  ASSERT_FALSE(legacy);
  EXPECT_EQ(update_text(legacy.error()), "signature verification failed");
}

TEST_F(Minisign, RefusesASignatureOfAnotherKey) {
  ReleaseKey other;
  auto result = minisign::verify(public_key_, bytes_of(package()), other.sign(package_));
  ASSERT_FALSE(result);
  EXPECT_TRUE(update_text(result.error()).starts_with("the package was signed with another key"));
}

TEST_F(Minisign, RefusesAnotherKeyPosingWithOurKeyId) {
  // The key id is not a secret: a signature by another key that carries ours must still fail.
  ReleaseKey other;
  std::string forged = edit_signature(other.sign(package_), [&](std::string& text) {
    // The second line of the signature file holds the Base64 signature, so the slice runs from
    // after the first newline to the next one. Once decoded, it is 2 bytes of algorithm, 8 of key
    // id, then the signature.
    std::size_t start = text.find('\n') + 1;
    std::string line = text.substr(start, text.find('\n', start) - start);
    gsize length = 0;
    guchar* raw = g_base64_decode(line.c_str(), &length);
    // Offset 2 skips the algorithm mark, so only the key id is overwritten. The key id comparison
    // now passes, and the refusal has to come from the signature itself.
    std::memcpy(raw + 2, public_key_.key_id.data(), public_key_.key_id.size());
    gchar* encoded = g_base64_encode(raw, length);
    // The byte count has not changed, so neither has the Base64 length, and the lines that follow
    // stay intact.
    text.replace(start, line.size(), encoded);
    g_free(raw);
    g_free(encoded);
  });
  auto result = minisign::verify(public_key_, bytes_of(package()), forged);
  ASSERT_FALSE(result);
  EXPECT_EQ(update_text(result.error()), "signature verification failed");
}

TEST_F(Minisign, RefusesATamperedTrustedComment) {
  // The package and its own signature are left alone, so that check passes and the failure can
  // come only from the second signature, which covers the trusted comment. The replacement keeps
  // the 13 characters of "file:tarnwick".
  std::string signature = edit_signature(key_.sign(package_, "timestamp:1 file:tarnwick"), [](std::string& text) {
    text.replace(text.find("file:tarnwick"), 13, "file:tarnwicx");
  });
  auto result = minisign::verify(public_key_, bytes_of(package()), signature);
  ASSERT_FALSE(result);
  EXPECT_EQ(update_text(result.error()), "trusted comment verification failed");
}

TEST_F(Minisign, RefusesMalformedSignatures) {
  std::string good = key_.sign(package_);
  // The erase uses rfind because "untrusted comment: " on the first line contains the same 17
  // characters; a forward search would damage that line instead. Dropping the last 10 characters
  // cuts into the closing Base64 line, the global signature.
  std::vector<std::pair<std::string, std::string>> cases{
      {"", "the signature is not a minisign signature file"},
      {"not base64!", "the signature is not Base64"},
      {testing::release::base64("untrusted comment: x\nRUQ=\ntrusted comment: y\nAA==\n"),
       "the signature line is malformed"},
      {edit_signature(good, [](std::string& text) { text.erase(text.rfind("trusted comment: "), 17); }),
       "the signature is not a minisign signature file"},
      {edit_signature(good, [](std::string& text) { text.resize(text.size() - 10); }),
       "the global signature is malformed"},
  };
  for (const auto& [signature, message] : cases) {
    auto result = minisign::verify(public_key_, bytes_of(package()), signature);
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(update_text(result.error()), message);
  }
}

// --- what the signature vouches for ---------------------------------------------------------------------

struct CommentCase {
  const char* comment;
  std::optional<SignedRelease> read;  // nothing: refused
};

TEST(SignedRelease, TrustedCommentNamesVersionAndFileOnceEach) {
  // The second case shows what is tolerated: fields in either order, tabs or repeated spaces
  // between them, and unknown words such as "timestamp:1718000000" or "hashed" skipped. A repeated
  // field is refused rather than resolved, so "version:0.1.6 ... version:0.1.9" cannot be read two
  // ways.
  const std::vector<CommentCase> cases{
      {"version:0.1.6\tfile:tarnwick-0.1.6-linux-x86_64", SignedRelease{"0.1.6", "tarnwick-0.1.6-linux-x86_64"}},
      {"timestamp:1718000000\tfile:t-0.2.0  version:0.2.0-rc.1\thashed", SignedRelease{"0.2.0-rc.1", "t-0.2.0"}},
      {"tarnwick 0.1.6 linux-x86_64", std::nullopt},  // the old free-text form names nothing
      {"version:0.1.6", std::nullopt},
      {"file:tarnwick", std::nullopt},
      {"version: file:tarnwick", std::nullopt},
      {"version:0.1.6 file:a version:0.1.9", std::nullopt},
      {"version:0.1.6 file:a file:b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_trusted_comment(c.comment);
    // This must stay fatal: if the two sides differed, the code below could dereference an empty
    // expectation or ask a successful result for its error.
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.comment;
    if (read) {
      EXPECT_EQ(read->version, c.read->version) << c.comment;
      EXPECT_EQ(read->file, c.read->file) << c.comment;
    } else {
      EXPECT_EQ(read.error().code(), "update");
    }
  }
}

TEST(SignedRelease, PackageFileNameIsTheAddressesLastSegment) {
  EXPECT_EQ(package_file_name("https://dl.example/t/0.1.6/tarnwick-0.1.6-linux-x86_64"), "tarnwick-0.1.6-linux-x86_64");
  // The query holds a slash of its own, so query and fragment must be cut off before the last
  // slash is sought; otherwise the name would come out as "def".
  EXPECT_EQ(package_file_name("https://dl.example/t/pkg?sig=abc/def#frag"), "pkg");
  // An address that ends in a slash gives an empty name, not an error.
  EXPECT_EQ(package_file_name("https://dl.example/"), "");
}

TEST(SignedRelease, OnlyTheManifestsOwnNewerReleasePasses) {
  // The manifest offers 0.1.7 and the running version is 0.1.5, which leaves 0.1.6 as a version
  // that is newer and yet not the one offered.
  const Release release{"0.1.7", "https://dl.example/tarnwick-0.1.7", "sig", std::nullopt, std::nullopt};
  EXPECT_TRUE(check_signed_release({"0.1.7", "tarnwick-0.1.7"}, release, "0.1.5"));
  // The first three entries also differ from the manifest's version, yet their message is about
  // age, so that check comes first. 0.1.7+b ranks equal to 0.1.7 but is refused, so the match with
  // the manifest is by text and not by precedence.
  const std::vector<std::pair<SignedRelease, std::string>> refused{
      {{"0.1.4", "tarnwick-0.1.7"}, "the signed version 0.1.4 is not newer than the running 0.1.5"},
      {{"0.1.5", "tarnwick-0.1.7"}, "the signed version 0.1.5 is not newer than the running 0.1.5"},
      {{"0.1.5+build.9", "tarnwick-0.1.7"}, "the signed version 0.1.5+build.9 is not newer than the running 0.1.5"},
      {{"0.1.6", "tarnwick-0.1.7"}, "the signed version 0.1.6 is not the manifest's 0.1.7"},
      {{"0.1.7+b", "tarnwick-0.1.7"}, "the signed version 0.1.7+b is not the manifest's 0.1.7"},
      {{"v0.1.7", "tarnwick-0.1.7"}, "the signed version \"v0.1.7\" is not a semantic version"},
      {{"0.1.7", "tarnwick-0.1.7-linux-aarch64"},
       "the signed package file tarnwick-0.1.7-linux-aarch64 is not the manifest's tarnwick-0.1.7"},
  };
  for (const auto& [signed_release, message] : refused) {
    auto checked = check_signed_release(signed_release, release, "0.1.5");
    ASSERT_FALSE(checked) << message;
    EXPECT_EQ(update_text(checked.error()), message);
    EXPECT_EQ(checked.error().code(), "update");
  }
}

TEST(MinisignKey, RefusesWhatIsNotAMinisignPublicKey) {
  // The second entry is a key line without the comment line that belongs above it. The third has
  // the comment, but its key is cut to 20 characters, which is 15 bytes and too few for a 32-byte
  // Ed25519 key.
  for (const std::string& key :
       {std::string("not base64!"),
        testing::release::base64("RWSPYQoAqmBAHZjvvbTiq8rH1od0PkcDZwZJ3Ho+4tKfjSM/8/u0If42"),
        testing::release::base64("untrusted comment: k\nRWSPYQoAqmBAHZjvvbTi\n"), std::string()}) {
    auto decoded = minisign::decode_public_key(key);
    ASSERT_FALSE(decoded) << key;
    EXPECT_EQ(decoded.error().code(), "update");
  }
}

// --- installing and restarting ----------------------------------------------------------------------------

TEST(InstallProgram, ReplacesTheFileKeepingItsModeAndLeavingNothingBehind) {
  TempDir dir;
  fs::path program = dir / "tarnwick";
  write_file(program, "old program");
  ::chmod(program.c_str(), 0750);
  std::string package = "new program";

  ASSERT_TRUE(install_program(program, bytes_of(package)));
  EXPECT_EQ(read_file(program), "new program");
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  // 0750 differs from the usual modes of new files, so it survives only if the installer carries
  // it over.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  // Exactly one entry may remain, the program itself; a temporary file left beside it would make
  // this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(InstallProgram, OpenCopiesOfTheOldProgramKeepTheirBytes) {
  // A running program keeps its old file: the new one takes the name, not the old file's contents.
  TempDir dir;
  fs::path program = dir / "tarnwick";
  write_file(program, "old program");
  // Opened before the install, this descriptor stays bound to the old file even after the name
  // points to the new one.
  int old = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  std::string package = "new program, longer than the old one";
  ASSERT_TRUE(install_program(program, bytes_of(package)));
  char buffer[64] = {};
  // 11 is the length of "old program". Had the file been overwritten in place, the read would
  // return the 36 bytes of the new text. The zeroed buffer supplies the terminator for the string
  // built from it.
  ASSERT_EQ(::pread(old, buffer, sizeof buffer, 0), 11);
  EXPECT_EQ(std::string(buffer), "old program");
  ::close(old);
}

TEST(InstallProgram, AnUnwritableLocationFailsWithUpdate) {
  TempDir dir;
  std::string package = "new";
  // A missing parent directory makes the write fail for root too, which a read-only directory
  // would not do.
  auto result = install_program(dir / "missing" / "tarnwick", bytes_of(package));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "update");
  EXPECT_TRUE(update_text(result.error()).starts_with("cannot write beside ")) << update_text(result.error());
  // An empty path has to be refused as well, not taken as something in the current directory.
  EXPECT_FALSE(install_program({}, bytes_of(package)));
}

TEST(Reexec, StartsTheProgramWithoutOurDescriptors) {
  TempDir dir;
  fs::path report = dir / "report";
  fs::path program = dir / "tarnwick";
  // $$ is the shell's own process id, so the script lists the descriptors that it received across
  // the exec.
  write_file(program, "#!/bin/sh\nls /proc/$$/fd > " + report.string() + "\n");
  ::chmod(program.c_str(), 0755);
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers 0 to 2 are the standard streams, so the test needs a descriptor beyond them to say
  // anything about a leak.
  ASSERT_GE(leaked, 3);

  // A successful reexec replaces the whole process, so it runs in a child. The child reaches
  // _exit(99) only if reexec returns, and _exit keeps it from running the test program's exit
  // handlers.
  pid_t child = ::fork();
  if (child == 0) {
    (void)reexec(program);
    ::_exit(99);
  }
  ::close(leaked);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 comes from the script. 99 would mean that the program was never started, and the
  // report would then not exist.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string fds = read_file(report);
  EXPECT_EQ(fds.find(std::to_string(leaked) + "\n"), std::string::npos) << fds;
}

TEST(Reexec, AMissingProgramIsReported) {
  TempDir dir;
  // No fork is needed here: a failed exec returns to the caller, so the test program goes on and
  // can read the error.
  auto result = reexec(dir / "gone");
  ASSERT_FALSE(result);
  EXPECT_EQ(update_text(result.error()), "cannot start " + (dir / "gone").string() + ": " + os_error_text(ENOENT));
}

TEST(RunningProgram, IsThisTestProgram) {
  auto program = running_program();
  ASSERT_TRUE(program);
  // The unit tests' program, plain or built against the sanitized subsystems.
  EXPECT_THAT(program->filename().string(), ::testing::StartsWith("tarnwick_unit_tests"));
}

// --- status, cache and the commands without a network -----------------------------------------------------

TEST(UpdateStatus, WireFormIsCompactWithKeysInOrder) {
  // The dumped text is compared whole, which pins the key order and the missing spaces, and shows
  // that an absent version is written as null rather than left out.
  EXPECT_EQ(to_json(UpdateStatus{}).dump(), R"({"available":false,"version":null})");
  EXPECT_EQ(to_json(UpdateStatus{true, "0.1.6"}).dump(), R"({"available":true,"version":"0.1.6"})");
}

TEST(UpdateAvailable, BeforeAnyCheckRepliesNoUpdate) {
  // In a fresh process, so no check of another test can have filled the cache.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program again for this statement. Expectations met in
  // that child would not reach the parent, so the outcome travels as its exit code, 0 for an empty
  // cache and 1 otherwise.
  EXPECT_EXIT(
      {
        bool empty = update_available() == UpdateStatus{} && !UPDATE_CACHE.status.has_value();
        std::exit(empty ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CheckForUpdate, AnUpdaterThatCannotBeObtainedFailsSilentlyAndLeavesTheCache) {
  ReleaseKey key;
  // Each entry has a single defect: plain http with a good key, then https with an unusable key.
  // Both addresses are loopback, so nothing outside the machine is involved.
  std::vector<UpdateSettings> broken{
      {.endpoint = "http://127.0.0.1:1/latest.json", .pubkey = key.pubkey()},
      {.endpoint = "https://127.0.0.1:1/latest.json", .pubkey = "not a key"},
  };
  for (const auto& settings : broken) {
    std::optional<UpdateStatus> before;
    {
      // The block releases the lock before the check runs; held across the call, it would deadlock
      // as soon as the check took the same mutex.
      std::lock_guard lock(UPDATE_CACHE.mutex);
      before = UPDATE_CACHE.status;
    }
    testing::LogTail log;
    auto checked = update_check(settings);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code(), "update");
    EXPECT_TRUE(log.lines().empty());
    std::lock_guard lock(UPDATE_CACHE.mutex);
    // The comparison is with the earlier value, not with "empty", because another test in the same
    // process may already have filled the cache.
    EXPECT_EQ(UPDATE_CACHE.status, before);
  }
}

}  // namespace
}  // namespace tarnwick::updates
