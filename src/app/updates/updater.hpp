// The updater: asks the update endpoint for its release manifest, and downloads, verifies and installs
// the package of a newer release. Nothing downloaded is written anywhere before its signature verifies.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/updates/manifest.hpp"
#include "app/updates/minisign.hpp"
#include "base/error.hpp"
#include "base/identity.hpp"

typedef struct _GTlsDatabase GTlsDatabase;

namespace tarnwick::updates {

// What the update work needs from the application; start-up fills it from the application context.
struct UpdateSettings {
  std::string endpoint{};  // https:// address of the release manifest
  std::string pubkey{};    // Base64 of the release key's minisign public-key file
  std::string version{identity::kVersion};
  std::string platform = platform_key();
  std::filesystem::path program{};  // the installed program file (running_program() at start-up)
  // Ends the process and starts the installed program; returns only when that fails (or in tests).
  // When empty, the program re-executes itself (reexec).
  std::function<Result<void>()> restart{};
  // Anchors for the server certificate in place of the system's trust store. Start-up never sets it;
  // only tests do, with the CA they made (a build without tests refuses it).
  std::shared_ptr<GTlsDatabase> trust{};
};

struct Updater {
  std::string endpoint;
  minisign::PublicKey key;
  std::string version;
  std::string platform;
  std::filesystem::path program;
  std::shared_ptr<GTlsDatabase> trust;
};

// Fails when the endpoint is not an https:// address or the public key cannot be read.
Result<Updater> obtain_updater(const UpdateSettings& settings);

// The newer release the endpoint offers, or nothing. A newer release whose signature does not name the same
// version and package file (signed_release.hpp) fails the check.
Result<std::optional<Release>> check(const Updater& updater);

// Downloads the package into memory, verifies its signature and what its trusted comment names, and puts it
// in place of the program.
Result<void> download_and_install(const Updater& updater, const Release& release);

}  // namespace tarnwick::updates
