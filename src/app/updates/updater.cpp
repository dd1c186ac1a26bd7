#include "app/updates/updater.hpp"

#include <span>

#include "app/updates/https.hpp"
#include "app/updates/install.hpp"

namespace tarnwick::updates {

Result<Updater> obtain_updater(const UpdateSettings& settings) {
  if (!settings.endpoint.starts_with("https://"))
    return std::unexpected(errors::Update{"the update endpoint is not an https:// address"});
  auto key = minisign::decode_public_key(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  return Updater{settings.endpoint, *key, settings.version, settings.platform, settings.program, settings.trust};
}

Result<std::optional<Release>> check(const Updater& updater) {
  auto manifest = https_get(updater.endpoint, kManifestLimits, updater.trust.get());
  if (!manifest) return std::unexpected(manifest.error());
  return newer_release(*manifest, updater.version, updater.platform);
}

Result<void> download_and_install(const Updater& updater, const Release& release) {
  auto package = https_get(release.url, kPackageLimits, updater.trust.get());
  if (!package) return std::unexpected(package.error());
  std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(package->data()), package->size());
  auto verified = minisign::verify(updater.key, bytes, release.signature);
  if (!verified) return std::unexpected(verified.error());
  return install_program(updater.program, bytes);
}

}  // namespace tarnwick::updates
