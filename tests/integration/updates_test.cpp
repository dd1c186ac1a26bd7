// The update commands end to end against an HTTPS server on 127.0.0.1 (libsoup) with a certificate from a
// CA made for the test, release keys and signatures made with minisign, and a program file in a scratch
// folder standing in for the installed program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/updates/https.hpp"
#include "app/updates/updates.hpp"
#include "support/log_capture.hpp"
#include "support/release_signing.hpp"

namespace tarnwick::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogTail;
using testing::release::edit_signature;
using testing::release::read_file;
using testing::release::release_comment;
using testing::release::ReleaseKey;
using testing::release::run;
using testing::release::TempDir;
using testing::release::write_file;

// A CA and a certificate for 127.0.0.1 that it signed, made with the openssl program.
struct TestCertificates {
  // The openssl commands run inside `folder` and use bare file names, so the three paths built
  // here must match the `-out` and `-keyout` names below. The order matters: the CA first, then
  // the server's key and request, then the signing that needs both.
  explicit TestCertificates(const fs::path& folder)
      : ca(folder / "ca.pem"), cert(folder / "server.pem"), key(folder / "server.key") {
    // Options shared by both `req` calls: a new P-256 key, left unencrypted so that neither
    // openssl nor the server has to ask for a passphrase.
    const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Puts the shared options right after the first two words, so "openssl req -x509 …" becomes
    // "openssl req -newkey ec … -x509 …". `argv` must therefore hold at least two entries. It is
    // taken by value, so the caller's list stays as it was.
    auto with = [&](std::vector<std::string> argv, const std::vector<std::string>& more) {
      argv.insert(argv.begin() + 2, more.begin(), more.end());
      return argv;
    };
    // `-x509` makes `req` write a self-signed certificate instead of a request. The two critical
    // extensions mark it as a CA that may sign certificates, which a verifying client demands of
    // an issuer.
    run(with({"openssl", "req", "-x509", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
              "/CN=Tarnwick Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign"},
             ec),
        folder);
    run(with({"openssl", "req", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}, ec), folder);
    // The client connects by IP address, so the certificate has to carry that address as an IP
    // subject alternative name; the common name alone would not do for the identity check.
    write_file(folder / "server.ext", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    // Signs the request with the CA key. The extensions come from server.ext here because the
    // request itself carries none.
    run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "2", "-extfile", "server.ext"},
        folder);
  }
  // The test CA as the only trust anchor: the client still checks the certificate, against this CA.
  std::shared_ptr<GTlsDatabase> trust() const {
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(ca.c_str(), &error);
    if (!database) throw std::runtime_error(error->message);
    // The constructor function hands over a reference, and the deleter gives it back with
    // g_object_unref when the last copy of the pointer goes.
    return {database, [](GTlsDatabase* d) { g_object_unref(d); }};
  }
  fs::path ca, cert, key;
};

// An HTTPS server on 127.0.0.1 running its own main loop on a thread of its own.
class HttpsServer {
 public:
  // What one path returns. An empty `location` means that no Location header is sent, so ordinary
  // answers can leave it empty.
  struct Answer {
    unsigned status = 200;
    std::string body;
    std::string location;
  };

  // Starts the thread and blocks until `serve` reports through the promise: an empty string for
  // success, otherwise the error text. `port_` and `loop_` are written before that report, so the
  // test's thread can read them afterwards without the lock. The wait also keeps `started` alive
  // while the thread still needs it.
  explicit HttpsServer(const TestCertificates& certificates) {
    std::promise<std::string> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &certificates, &started] { serve(certificates, started); });
    auto problem = ready.get();
    if (!problem.empty()) {
      // A constructor that throws never gets its destructor run, and destroying a joinable
      // std::thread ends the process, so the thread is joined here first.
      thread_.join();
      throw std::runtime_error("the test HTTPS server did not start: " + problem);
    }
  }
  // Quitting the loop lets `serve` return from g_main_loop_run and release its objects on its own
  // thread. The join has to finish before the members go, since `handle` uses the mutex and both
  // maps.
  ~HttpsServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Replaces any earlier answer for the path, so a test can publish a second manifest while the
  // server runs; the next request sees it.
  void answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  // Requests for paths without an answer count too, because `handle` counts before it looks the
  // path up. A path never asked for gives 0.
  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

 private:
  // Body of the server thread. It creates, runs and releases all GLib and libsoup objects here,
  // and fulfils `started` exactly once on either branch, as the constructor is waiting for it.
  void serve(const TestCertificates& certificates, std::promise<std::string>& started) {
    GMainContext* context = g_main_context_new();
    // libsoup attaches its sockets to the thread's default context. Without this push they would
    // land on the global context, which this loop does not run, and requests would go unanswered.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, false);
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_files(certificates.cert.c_str(), certificates.key.c_str(), &error);
    // If the certificate could not be loaded, `server` stays null and `error` already holds the
    // cause, so the steps below fall through to the error report.
    SoupServer* server = certificate ? soup_server_new("tls-certificate", certificate, nullptr) : nullptr;
    if (server) {
      // A null path registers the handler for every path, which leaves the choice between a stored
      // answer and a 404 to `handle`.
      soup_server_add_handler(server, nullptr, &HttpsServer::handle, this, nullptr);
      // Port 0 lets the system pick a free port, so test processes running side by side don't
      // collide.
      if (soup_server_listen_local(
              server, 0, SoupServerListenOptions(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS), &error)) {
        // The chosen port can be learned only from the listening address. The list and its URIs
        // belong to the caller, hence the full free.
        GSList* uris = soup_server_get_uris(server);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      }
    }
    // `error` is set by a failed certificate load or a failed listen; both end up here. The
    // promise stores its own string, so the GError can be freed right after.
    if (error) {
      started.set_value(error->message);
      g_error_free(error);
    } else {
      // Reported before the loop starts, since g_main_loop_run returns only after the destructor
      // has quit the loop. Connections made in between wait in the listening socket's queue.
      started.set_value("");
      g_main_loop_run(loop_);
    }
    // Cleanup shared by the success and failure paths, hence the null checks. The context must be
    // popped by the same thread that pushed it, so this stays in `serve`.
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
    if (certificate) g_object_unref(certificate);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Runs on the server thread for each request while the test's thread may call `answer` or
  // `hits`. It copies the answer under the lock and builds the response from that copy after
  // letting go.
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self_data) {
    auto* self = static_cast<HttpsServer*>(self_data);
    Answer answer{404, "not here", ""};
    {
      std::lock_guard lock(self->mutex_);
      ++self->hits_[path];
      if (auto it = self->answers_.find(path); it != self->answers_.end()) answer = it->second;
    }
    // With a null reason, libsoup fills in the standard phrase for the status. The watcher test
    // relies on this when it expects "HTTP 500 Internal Server Error".
    soup_server_message_set_status(message, answer.status, nullptr);
    if (!answer.location.empty())
      soup_message_headers_replace(soup_server_message_get_response_headers(message), "Location",
                                   answer.location.c_str());
    // The body lives in the local `answer`, which is gone before libsoup sends the response, so
    // the bytes must be copied.
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, answer.body.data(),
                                     answer.body.size());
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  int port_ = 0;
  // Guards `answers_` and `hits_`; mutable so that the const `hits` can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

// An error of another kind gives a marked text instead of a crash, so comparisons on the message
// fail with something readable.
std::string update_text(const Error& error) {
  const auto* update = error.get<errors::Update>();
  return update ? update->message : "not an update error: " + error.text();
}

// The log lines as "LEVEL message".
std::vector<std::string> texts(const LogTail& tail) {
  std::vector<std::string> lines;
  for (const auto& line : tail.lines()) lines.push_back(line.level + " " + line.message);
  return lines;
}

// Copies the status out under the cache's own mutex. The cache is not part of the fixture and is
// not reset between tests, so tests that expect no change compare it with a value taken
// beforehand.
std::optional<UpdateStatus> cached() {
  std::lock_guard lock(UPDATE_CACHE.mutex);
  return UPDATE_CACHE.status;
}

// Each test gets its own folder, certificates, server and key. Members are built in declaration
// order and destroyed in reverse: the folder must exist before the certificates, the certificates
// before the server, and the server thread ends before the folder goes.
class Updates : public ::testing::Test {
 protected:
  Updates() : certificates_(dir_.path()), server_(certificates_) {
    write_file(program_, "#!/bin/sh\necho tarnwick 0.1.5\n");
    ::chmod(program_.c_str(), 0755);
    // Differs from the installed script in its version text, so comparing file contents shows
    // whether the program was replaced.
    write_file(package_file_, "#!/bin/sh\necho tarnwick 0.1.6\n");
  }

  // Builds fresh settings on each call, so a test can change its copy without touching another's.
  // The restart step is replaced by a counter, which keeps an install from relaunching the test
  // program.
  UpdateSettings settings() {
    return UpdateSettings{.endpoint = server_.url("/latest.json"),
                          .pubkey = key_.pubkey(),
                          .program = program_,
                          .restart = [this]() -> Result<void> {
                            ++restarts_;
                            return {};
                          },
                          .trust = certificates_.trust()};
  }

  // Publishes `version` with the package file served as `served` (its signed bytes unless tampered), under
  // the file name `file` (by default the one its signature names).
  void publish(const std::string& version, const std::string& signature, std::optional<std::string> served = {},
               std::optional<std::string> file = {}) {
    std::string package_path = "/" + file.value_or(package_name(version));
    // The entry is filed under `platform_key()`, so the manifest offers a package for whichever
    // machine runs the tests.
    nlohmann::json manifest{
        {"version", version},
        {"notes", "Faster beams."},
        {"pub_date", "2025-06-01T12:00:00Z"},
        {"platforms", {{platform_key(), {{"url", server_.url(package_path)}, {"signature", signature}}}}}};
    server_.answer("/latest.json", {200, manifest.dump(), ""});
    // `served` changes only the bytes sent, not the signature, which is how a tampered download is
    // made. Answers published earlier for other package paths stay in place.
    server_.answer(package_path, {200, served.value_or(read_file(package_file_)), ""});
  }
  static std::string package_name(const std::string& version) { return "tarnwick-" + version; }
  // A package signed as a release of `version` under its usual file name.
  std::string signed_as(const std::string& version) {
    // Signs the same package file whatever `version` is; only the trusted comment changes. The
    // "0.1.5" release therefore holds the 0.1.6 script, which is no matter, as those tests never
    // download it.
    return key_.sign(package_file_, release_comment(version, package_name(version)));
  }
  void publish_signed(const std::string& version) { publish(version, signed_as(version)); }

  // The installed program is exactly as before and nothing was left beside it.
  void expect_program_untouched() {
    EXPECT_EQ(read_file(program_), "#!/bin/sh\necho tarnwick 0.1.5\n");
    // Exactly one entry means that no temporary or backup file stayed in the install folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(program_dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(restarts_, 0);
  }

  TempDir dir_;
  TestCertificates certificates_;
  HttpsServer server_;
  ReleaseKey key_;
  // Creates the folder during member initialisation, because the constructor body already writes
  // `program_` into it. It must stay below `dir_` and above `program_`.
  fs::path program_dir_ = [this] {
    fs::create_directory(dir_ / "install");
    return dir_ / "install";
  }();
  fs::path program_ = program_dir_ / "tarnwick";
  fs::path package_file_ = dir_ / "tarnwick-0.1.6";
  std::atomic<int> restarts_{0};
};

// --- checks -----------------------------------------------------------------------------------------------

TEST_F(Updates, SameVersionIsNoUpdateAndIsCached) {
  publish_signed("0.1.5");
  LogTail log;
  auto checked = update_check(settings());
  ASSERT_TRUE(checked) << update_text(checked.error());
  EXPECT_EQ(to_json(*checked).dump(), R"({"available":false,"version":null})");
  EXPECT_EQ(texts(log), std::vector<std::string>{});
  // This also requires that a status was stored: an empty optional does not equal
  // `UpdateStatus{}`.
  EXPECT_EQ(cached(), UpdateStatus{});
  EXPECT_EQ(server_.hits("/tarnwick-0.1.5"), 0);
}

TEST_F(Updates, NewerVersionIsLoggedCachedAndAvailable) {
  publish_signed("0.1.6");
  LogTail log;
  auto checked = update_check(settings());
  ASSERT_TRUE(checked) << update_text(checked.error());
  EXPECT_EQ(to_json(*checked).dump(), R"({"available":true,"version":"0.1.6"})");
  EXPECT_EQ(texts(log), std::vector<std::string>{"INFO update check: 0.1.6 available"});
  EXPECT_EQ(to_json(update_available()).dump(), R"({"available":true,"version":"0.1.6"})");
  EXPECT_EQ(server_.hits("/tarnwick-0.1.6"), 0);  // a check downloads no package
}

TEST_F(Updates, AnUnreachableEndpointWarnsAndKeepsTheLastStatus) {
  // Fills the cache with 0.1.6 first, so the last expectation can tell a kept status from a
  // cleared one.
  publish_signed("0.1.6");
  ASSERT_TRUE(update_check(settings()));
  UpdateSettings unreachable = settings();
  unreachable.endpoint = "https://127.0.0.1:1/latest.json";

  // Created after the successful check, so that check's INFO line is not among the lines counted
  // below.
  LogTail log;
  auto checked = update_check(unreachable);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code(), "update");
  auto lines = texts(log);
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, since the rest is the network error's own text.
  EXPECT_TRUE(lines[0].starts_with("WARN update check failed: https://127.0.0.1:1/latest.json: ")) << lines[0];
  EXPECT_EQ(update_available(), (UpdateStatus{true, "0.1.6"}));
}

TEST_F(Updates, TheServerCertificateIsChecked) {
  // Without the test CA the server is a stranger: the check fails as any network failure does.
  publish_signed("0.1.6");
  UpdateSettings system_trust = settings();
  // Drops the test CA, so nothing vouches for the server's certificate any more.
  system_trust.trust = nullptr;
  auto before = cached();
  LogTail log;
  auto checked = update_check(system_trust);
  ASSERT_FALSE(checked);
  EXPECT_EQ(texts(log), std::vector<std::string>{"WARN update check failed: " + server_.url("/latest.json") +
                                                 ": Unacceptable TLS certificate"});
  EXPECT_EQ(cached(), before);
}

struct Redirect {
  const char* name;
  std::string location;  // relative to the server, or a whole address with {port}
  bool followed;
};
// Makes GoogleTest show the case's name in its output rather than the raw bytes of the struct.
void PrintTo(const Redirect& c, std::ostream* out) { *out << c.name; }
class Redirects : public Updates, public ::testing::WithParamInterface<Redirect> {};

TEST_P(Redirects, AreFollowedOnlyToHttps) {
  publish_signed("0.1.6");
  std::string location = GetParam().location;
  if (auto at = location.find("{port}"); at != std::string::npos)
    location.replace(at, 6, std::to_string(server_.port()));
  server_.answer("/moved.json", {302, "", location});
  UpdateSettings moved = settings();
  moved.endpoint = server_.url("/moved.json");

  auto checked = update_check(moved);
  EXPECT_EQ(checked.has_value(), GetParam().followed) << (checked ? "" : update_text(checked.error()));
  if (!GetParam().followed) {
    // Plain HTTP to this TLS port would fail anyway, so the text is checked to prove that the
    // address was refused for its scheme and not because a connection broke.
    EXPECT_TRUE(update_text(checked.error()).starts_with("refusing the non-https address http://"))
        << update_text(checked.error());
  }
}

INSTANTIATE_TEST_SUITE_P(Locations, Redirects,
                         ::testing::Values(Redirect{"RelativePath", "/latest.json", true},
                                           Redirect{"WholeHttpsAddress", "https://127.0.0.1:{port}/latest.json", true},
                                           Redirect{"PlainHttp", "http://127.0.0.1:{port}/latest.json", false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Updates, AnOversizedManifestIsRefused) {
  // One byte past the limit, the smallest body that must be refused. The expected text shows that
  // size was the reason, as blanks would not parse as JSON either.
  server_.answer("/latest.json", {200, std::string(kManifestLimits.max_bytes + 1, ' '), ""});
  auto checked = update_check(settings());
  ASSERT_FALSE(checked);
  EXPECT_NE(update_text(checked.error()).find("answer larger than"), std::string::npos) << update_text(checked.error());
}

// --- installs ---------------------------------------------------------------------------------------------

TEST_F(Updates, ACorrectlySignedPackageReplacesTheProgramAndRestarts) {
  publish_signed("0.1.6");
  LogTail log;
  auto installed = update_install(settings());
  ASSERT_TRUE(installed) << update_text(installed.error());
  EXPECT_EQ(read_file(program_), read_file(package_file_));
  struct stat info {};
  ASSERT_EQ(::stat(program_.c_str(), &info), 0);
  // The package arrives as plain bytes without a file mode, so the installed file has to be given
  // 0755 for it to be runnable.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(program_dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(texts(log),
            (std::vector<std::string>{"INFO installing update 0.1.6", "INFO update installed \u2014 relaunching"}));
}

TEST_F(Updates, APackageSignedTheLegacyWayInstallsToo) {
  // Same key, file and comment as `signed_as("0.1.6")`; the final `true` is the one difference.
  publish("0.1.6", key_.sign(package_file_, release_comment("0.1.6", "tarnwick-0.1.6"), true));
  auto installed = update_install(settings());
  ASSERT_TRUE(installed) << update_text(installed.error());
  EXPECT_EQ(read_file(program_), read_file(package_file_));
}

enum class Fault { TamperedPackage, AnotherKey, TamperedTrustedComment, NoSignature };
struct Refusal {
  const char* name;
  Fault fault;
  bool downloaded;  // refused only once the package is there; the others already at the check
};
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }
class Refused : public Updates, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refused, PackagesLeaveTheProgramAlone) {
  std::string signature = signed_as("0.1.6");
  std::optional<std::string> served;
  switch (GetParam().fault) {
    case Fault::TamperedPackage:
      // The signature still fits the original package file, so the mismatch can show only after
      // these bytes have been downloaded.
      served = "#!/bin/sh\nrm -rf ~\n";
      break;
    case Fault::AnotherKey:
      // A fresh key signs the right file with the right comment, while `settings()` still carries
      // the public key of `key_`.
      signature = ReleaseKey().sign(package_file_, release_comment("0.1.6", "tarnwick-0.1.6"));
      break;
    case Fault::TamperedTrustedComment:
      // Both version texts are 13 characters long, so only the version changes. The comment is
      // itself covered by the signature, so the edit is caught without the package.
      signature = edit_signature(
          signature, [](std::string& text) { text.replace(text.find("version:0.1.6"), 13, "version:9.9.9"); });
      break;
    case Fault::NoSignature:
      signature.clear();
      break;
  }
  publish("0.1.6", signature, served);

  LogTail log;
  auto installed = update_install(settings());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code(), "update");
  expect_program_untouched();
  EXPECT_EQ(server_.hits("/tarnwick-0.1.6"), GetParam().downloaded ? 1 : 0);
  // A fault found at the check stops the install before its first log line; the tampered package
  // gets as far as "installing" and no further.
  EXPECT_EQ(texts(log), GetParam().downloaded ? std::vector<std::string>{"INFO installing update 0.1.6"}
                                              : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Packages, Refused,
                         ::testing::Values(Refusal{"Tampered", Fault::TamperedPackage, true},
                                           Refusal{"SignedWithAnotherKey", Fault::AnotherKey, false},
                                           Refusal{"TamperedTrustedComment", Fault::TamperedTrustedComment, false},
                                           Refusal{"NotSigned", Fault::NoSignature, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// The manifest is the server's word; the signature's trusted comment is the release key's. Each case is a
// correctly signed package that a newer-looking manifest tries to pass off as something it is not.
struct Misbound {
  const char* name;
  std::string manifest_version;
  std::string signed_comment;
  std::string served_as;  // the package's file name in the manifest's address
  std::string reason;     // part of the refusal's text
};
void PrintTo(const Misbound& c, std::ostream* out) { *out << c.name; }
class SignedRelease : public Updates, public ::testing::WithParamInterface<Misbound> {};

TEST_P(SignedRelease, MustBeTheManifestsNewerRelease) {
  const Misbound& c = GetParam();
  publish_signed("0.1.5");
  ASSERT_TRUE(update_check(settings()));  // so the cache holds a status the refusal must leave alone
  // Replaces the harmless 0.1.5 manifest. The bytes served are the ones signed, so the signature
  // itself holds and the refusal has to come from what the comment says.
  publish(c.manifest_version, key_.sign(package_file_, c.signed_comment), std::nullopt, c.served_as);
  auto before = cached();

  LogTail log;
  auto checked = update_check(settings());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code(), "update");
  EXPECT_THAT(update_text(checked.error()), ::testing::HasSubstr(c.reason));
  EXPECT_EQ(cached(), before) << "a refused release is not offered";

  auto installed = update_install(settings());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code(), "update");
  EXPECT_THAT(update_text(installed.error()), ::testing::HasSubstr(c.reason));
  EXPECT_EQ(server_.hits("/" + c.served_as), 0) << "nothing is downloaded for a release that cannot be installed";
  expect_program_untouched();
  // The single line comes from `update_check`; the refused install returns its error without
  // logging.
  EXPECT_EQ(texts(log), std::vector<std::string>{"WARN update check failed: " + update_text(checked.error())});
}

// The cases step through the comparisons. Signed 0.1.4 and 0.1.5 are not newer than the running
// 0.1.5, and that is the expected reason even though they also differ from the manifest's 0.1.9.
// Signed 0.1.6 is newer but not the manifest's 0.1.7. Then the versions agree and the file names
// differ, and last the comment has no version at all.
INSTANTIATE_TEST_SUITE_P(
    Manifests, SignedRelease,
    ::testing::Values(
        Misbound{"OlderPackageBehindANewerManifest", "0.1.9", release_comment("0.1.4", "tarnwick-0.1.4"),
                 "tarnwick-0.1.4", "the signed version 0.1.4 is not newer than the running 0.1.5"},
        Misbound{"SameVersionSignedAgainBehindANewerManifest", "0.1.9", release_comment("0.1.5", "tarnwick-0.1.9"),
                 "tarnwick-0.1.9", "the signed version 0.1.5 is not newer than the running 0.1.5"},
        Misbound{"ManifestAndSignatureDisagree", "0.1.7", release_comment("0.1.6", "tarnwick-0.1.7"), "tarnwick-0.1.7",
                 "the signed version 0.1.6 is not the manifest's 0.1.7"},
        Misbound{"AnotherPackageFile", "0.1.6", release_comment("0.1.6", "tarnwick-0.1.6-linux-aarch64"),
                 "tarnwick-0.1.6",
                 "the signed package file tarnwick-0.1.6-linux-aarch64 is not the manifest's tarnwick-0.1.6"},
        Misbound{"SignedWithoutNamingTheRelease", "0.1.6", "timestamp:1718000000\tfile:tarnwick-0.1.6",
                 "tarnwick-0.1.6", "does not name the version and the package file"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Updates, NoUpdateAtInstallTimeDownloadsNothing) {
  publish_signed("0.1.5");
  LogTail log;
  auto installed = update_install(settings());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code(), "update");
  EXPECT_EQ(update_text(installed.error()), "no update available");
  EXPECT_EQ(texts(log), std::vector<std::string>{});
  EXPECT_EQ(server_.hits("/tarnwick-0.1.5"), 0);
  expect_program_untouched();
}

TEST_F(Updates, InstallIgnoresTheCacheAndAFailedInstallLeavesIt) {
  publish_signed("0.1.6");
  ASSERT_TRUE(update_check(settings()));
  publish_signed("0.1.5");  // withdrawn since the check
  // Fails because the install fetches the manifest again and finds 0.1.5, although the cache still
  // offers 0.1.6.
  ASSERT_FALSE(update_install(settings()));
  EXPECT_EQ(update_available(), (UpdateStatus{true, "0.1.6"}));
}

TEST_F(Updates, OneInstallAtATime) {
  publish_signed("0.1.6");
  std::promise<void> restarting, go_on;
  auto blocked = settings();
  // Holds the first install inside its restart step: it announces that it got there, then waits,
  // so the second attempt surely overlaps it.
  blocked.restart = [&]() -> Result<void> {
    restarting.set_value();
    go_on.get_future().wait();
    return {};
  };
  // std::launch::async is required. A deferred call would not start until `first.get()`, and the
  // wait below would never end.
  auto first = std::async(std::launch::async, [&] { return update_install(blocked); });
  restarting.get_future().wait();

  // Read once the first install has reached its restart, so its own manifest request is already
  // included and any increase must come from the second.
  int manifest_hits = server_.hits("/latest.json");
  auto second = update_install(settings());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), "update");
  EXPECT_EQ(update_text(second.error()), "an update is already being installed");
  EXPECT_EQ(server_.hits("/latest.json"), manifest_hits);  // refused before any network work

  go_on.set_value();
  EXPECT_TRUE(first.get());
  // Once the first has ended, installs are possible again.
  EXPECT_TRUE(update_install(settings()));
}

// --- the watcher ------------------------------------------------------------------------------------------

struct StopWatching {};

TEST_F(Updates, WatcherChecksAfter15SecondsThenADayAfterEachCheck) {
  publish_signed("0.1.6");
  std::vector<std::pair<std::chrono::seconds, int>> sleeps;  // how long, and how many checks before it
  Sleep sleep = [&](std::chrono::seconds duration) {
    // Notes the request count before each sleep, which ties the sleeps to the checks. The third
    // sleep throws, so the loop gets through two checks: 15 s with 0 done, a day with 1, a day
    // with 2. The fake returns at once, so no real time passes.
    sleeps.emplace_back(duration, server_.hits("/latest.json"));
    if (sleeps.size() == 3) throw StopWatching{};
  };
  EXPECT_THROW(update_watcher_loop(settings(), sleep), StopWatching);
  EXPECT_EQ(sleeps, (std::vector<std::pair<std::chrono::seconds, int>>{{15s, 0}, {86'400s, 1}, {86'400s, 2}}));
  EXPECT_EQ(update_available(), (UpdateStatus{true, "0.1.6"}));
}

TEST_F(Updates, WatcherKeepsGoingAfterAFailedCheck) {
  server_.answer("/latest.json", {500, "", ""});
  int sleeps = 0;
  Sleep sleep = [&](std::chrono::seconds) {
    // Sleeps one and two return and are each followed by a check; the third throws. That gives the
    // two requests and two warnings expected below.
    if (++sleeps == 3) throw StopWatching{};
  };
  LogTail log;
  EXPECT_THROW(update_watcher_loop(settings(), sleep), StopWatching);
  EXPECT_EQ(server_.hits("/latest.json"), 2);
  EXPECT_EQ(
      log.count("WARN", "update check failed: " + server_.url("/latest.json") + ": HTTP 500 Internal Server Error"),
      2u);
}

TEST_F(Updates, SpawnedWatcherRunsDetached) {
  publish_signed("0.1.6");
  // Held through a shared_ptr that the callback copies, because the detached thread outlives this
  // test and would otherwise use destroyed locals.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::chrono::seconds> sleeps;
    std::promise<void> never;  // the thread stays in its second sleep until the process ends
  };
  auto shared = std::make_shared<Shared>();
  spawn_update_watcher(settings(), [shared](std::chrono::seconds duration) {
    {
      // The lock ends with this block, before the notify and the endless wait; kept any longer, it
      // would stop the test from ever looking at `sleeps`.
      std::lock_guard lock(shared->mutex);
      shared->sleeps.push_back(duration);
    }
    shared->changed.notify_all();
    // The 15 s sleep returns at once so that the check runs; the day-long one parks the thread, so
    // no second check can disturb the counts below.
    if (duration == kCheckInterval) shared->never.get_future().wait();
  });
  std::unique_lock lock(shared->mutex);
  // Waits for the second sleep, which starts after the first check has ended, so the request count
  // and the cache are settled by then. The 20 s bound turns a watcher that never runs into a
  // failure instead of a hang.
  ASSERT_TRUE(shared->changed.wait_for(lock, 20s, [&] { return shared->sleeps.size() == 2; }));
  EXPECT_EQ(shared->sleeps, (std::vector<std::chrono::seconds>{15s, 86'400s}));
  EXPECT_EQ(server_.hits("/latest.json"), 1);
  EXPECT_EQ(update_available(), (UpdateStatus{true, "0.1.6"}));
}

}  // namespace
}  // namespace tarnwick::updates
