/*
 * Reads the release manifest and decides whether it offers this program something to install.
 * newer_release checks in a set order: valid JSON, then the version, and only for a newer version
 * the texts and the package of the given platform. No value means nothing newer, while an error
 * means the manifest or the running version could not be used.
 */
#include "app/updates/manifest.hpp"

#include <nlohmann/json.hpp>

#include "app/updates/failure.hpp"
#include "app/updates/semver.hpp"
#include "base/identity.hpp"

namespace tarnwick::updates {

namespace {

// An optional text member: absent and null both mean none; any other kind is a malformed manifest.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(fail(std::string("manifest: \"") + key + "\" is not a string"));
  return it->get<std::string>();
}

// Unlike in optional_text, null counts as missing here. `where` names the enclosing object in the
// message.
Result<std::string> required_text(const nlohmann::json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::unexpected(fail("manifest: " + std::string(where) + " has no \"" + key + "\" text"));
  return it->get<std::string>();
}

}  // namespace

std::string platform_key() { return std::string(identity::kOsName) + "-" + std::string(identity::kArch); }

Result<std::optional<Release>> newer_release(std::string_view manifest_json, std::string_view running_version,
                                             std::string_view platform) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // catches.
  nlohmann::json manifest = nlohmann::json::parse(manifest_json, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::unexpected(fail("manifest is not a JSON object"));

  auto version = required_text(manifest, "version", "the release");
  if (!version) return std::unexpected(version.error());
  auto offered = parse_semver(*version);
  if (!offered) return std::unexpected(fail("manifest: \"" + *version + "\" is not a semantic version"));
  auto running = parse_semver(running_version);
  if (!running) return std::unexpected(fail("the running version is not a semantic version"));
  // Leaves before the platforms are read, so a manifest for 0.1.5 seen by a running 0.1.5 is no
  // error even when it lacks a package for this platform.
  if (compare(*offered, *running) <= 0) return std::nullopt;

  auto notes = optional_text(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto pub_date = optional_text(manifest, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return std::unexpected(fail("manifest has no \"platforms\" object"));
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected(fail("manifest has no package for " + std::string(platform)));
  std::string where = "the package for " + std::string(platform);
  auto url = required_text(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  // Turned down here, before a download is tried; https_get makes the same test again for each
  // hop.
  if (!url->starts_with("https://")) return std::unexpected(fail("manifest: the package address is not https"));

  return Release{*version, *url, *signature, *notes, *pub_date};
}

}  // namespace tarnwick::updates
