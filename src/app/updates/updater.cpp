#include "app/updates/updater.hpp"

#include <span>

#include "app/updates/https.hpp"
#include "app/updates/install.hpp"
#include "app/updates/signed_release.hpp"

namespace tarnwick::updates {

namespace {

// The release as its signature's trusted comment names it: the same version, newer than ours, the same file.
Result<void> check_binding(const Updater& updater, const Release& release, std::string_view comment) {
  auto signed_release = read_trusted_comment(comment);
  if (!signed_release) return std::unexpected(signed_release.error());
  return check_signed_release(*signed_release, release, updater.version);
}

}  // namespace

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
  auto release = newer_release(*manifest, updater.version, updater.platform);
  if (!release || !*release) return release;
  // The manifest's version is only a claim of the server's: a release counts once its signature says the same,
  // so an update that could never be installed is not offered either.
  auto comment = minisign::trusted_comment(updater.key, (*release)->signature);
  if (!comment) return std::unexpected(comment.error());
  if (auto bound = check_binding(updater, **release, *comment); !bound) return std::unexpected(bound.error());
  return release;
}

Result<void> download_and_install(const Updater& updater, const Release& release) {
  auto package = https_get(release.url, kPackageLimits, updater.trust.get());
  if (!package) return std::unexpected(package.error());
  std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(package->data()), package->size());
  auto comment = minisign::verify(updater.key, bytes, release.signature);
  if (!comment) return std::unexpected(comment.error());
  if (auto bound = check_binding(updater, release, *comment); !bound) return std::unexpected(bound.error());
  return install_program(updater.program, bytes);
}

}  // namespace tarnwick::updates
