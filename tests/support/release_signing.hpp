// Release keys and signatures made on the spot with the minisign program, for the updater's tests; no
// private key ever lives in the repository. Also the few file and process helpers those tests share.
#pragma once

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing::release {

// A fresh folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-updates-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs a helper program to completion (no shell); throws with its output when it fails.
inline std::string run(const std::vector<std::string>& argv, const std::filesystem::path& folder = {}) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  bool started = g_spawn_sync(folder.empty() ? nullptr : folder.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH,
                              nullptr, nullptr, &out, &err, &status, &error);
  std::string output = out ? out : "", errors = err ? err : "";
  g_free(out);
  g_free(err);
  if (!started) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(argv[0] + ": " + message);
  }
  if (!g_spawn_check_wait_status(status, nullptr)) throw std::runtime_error(argv[0] + " failed: " + output + errors);
  return output;
}

inline std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  return text;
}

// A minisign key pair without a password, in its own folder.
class ReleaseKey {
 public:
  ReleaseKey() { run({"minisign", "-G", "-W", "-p", public_file().string(), "-s", secret_file().string()}); }

  // The public key in the application context's form: Base64 of the whole public-key file.
  std::string pubkey() const { return base64(read_file(public_file())); }

  // Signs `file` and returns the manifest's form of the signature: Base64 of the whole .minisig file.
  // `legacy` signs the data itself ("Ed") instead of its BLAKE2b hash ("ED").
  std::string sign(const std::filesystem::path& file, std::string_view trusted_comment = "tarnwick test release",
                   bool legacy = false) const {
    std::filesystem::path signature = dir_ / "package.minisig";
    std::vector<std::string> argv{"minisign", "-S",
                                  "-s",       secret_file().string(),
                                  "-m",       file.string(),
                                  "-x",       signature.string(),
                                  "-t",       std::string(trusted_comment)};
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    run(argv);
    return base64(read_file(signature));
  }

  std::filesystem::path public_file() const { return dir_ / "release.pub"; }
  std::filesystem::path secret_file() const { return dir_ / "release.key"; }

 private:
  TempDir dir_;
};

// The trusted comment a release is signed with: the version and the package file it vouches for.
inline std::string release_comment(std::string_view version, std::string_view file) {
  return "version:" + std::string(version) + "\tfile:" + std::string(file);
}

// Decodes the Base64 form of a signature file, lets `edit` change its text, and encodes it again.
template <class Edit>
std::string edit_signature(std::string_view base64_signature, Edit edit) {
  gsize length = 0;
  guchar* raw = g_base64_decode(std::string(base64_signature).c_str(), &length);
  std::string text(reinterpret_cast<const char*>(raw), length);
  g_free(raw);
  edit(text);
  return base64(text);
}

}  // namespace tarnwick::testing::release
