/*
 * Ties a signature's trusted comment to the release a manifest offers. read_trusted_comment turns
 * the comment into a SignedRelease, and check_signed_release holds that against the running
 * version, the manifest's version and the file name that package_file_name takes from the
 * manifest's address. The first mismatch ends the check with an error that names it.
 */
#include "app/updates/signed_release.hpp"

#include <optional>

#include "app/updates/failure.hpp"
#include "app/updates/semver.hpp"

namespace tarnwick::updates {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Result<SignedRelease> read_trusted_comment(std::string_view comment) {
  std::optional<std::string> version;
  std::optional<std::string> file;
  std::size_t at = 0;
  while (at < comment.size()) {
    if (blank(comment[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < comment.size() && !blank(comment[end])) ++end;
    std::string_view field = comment.substr(at, end - at);
    at = end;
    for (auto [name, into] :
         {std::pair{std::string_view("version:"), &version}, std::pair{std::string_view("file:"), &file}}) {
      if (!field.starts_with(name)) continue;
      // A field without a value still counts as given, so "version:" followed by "version:1.0.0"
      // is refused as a duplicate.
      if (into->has_value())
        return std::unexpected(fail("the signature's trusted comment names its " +
                                    std::string(name.substr(0, name.size() - 1)) + " twice"));
      *into = std::string(field.substr(name.size()));
    }
  }
  if (!version || version->empty() || !file || file->empty())
    return std::unexpected(fail("the signature's trusted comment does not name the version and the package file"));
  return SignedRelease{*version, *file};
}

std::string package_file_name(std::string_view url) {
  // The query has to go before the slash search because it may hold slashes itself: "/a/pkg?x=b/c"
  // gives "pkg", not "c". With neither mark present, substr takes the whole address.
  url = url.substr(0, url.find_first_of("?#"));
  std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

Result<void> check_signed_release(const SignedRelease& signed_release, const Release& release,
                                  std::string_view running_version) {
  auto signed_version = parse_semver(signed_release.version);
  auto running = parse_semver(running_version);
  if (!signed_version)
    return std::unexpected(fail("the signed version \"" + signed_release.version + "\" is not a semantic version"));
  if (!running) return std::unexpected(fail("the running version is not a semantic version"));
  // Equal precedence is refused as well, so the running version itself, or one differing only in
  // build metadata, stops here.
  if (compare(*signed_version, *running) <= 0)
    return std::unexpected(fail("the signed version " + signed_release.version + " is not newer than the running " +
                                std::string(running_version)));
  // Compared as text, which is stricter than compare: "1.2.0+a" and "1.2.0+b" rank equal there but
  // do not match here.
  if (signed_release.version != release.version)
    return std::unexpected(
        fail("the signed version " + signed_release.version + " is not the manifest's " + release.version));
  if (std::string file = package_file_name(release.url); signed_release.file != file)
    return std::unexpected(fail("the signed package file " + signed_release.file + " is not the manifest's " + file));
  return {};
}

}  // namespace tarnwick::updates
