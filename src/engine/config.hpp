// The native side's copy of the pages' configuration document, kept as config.json in the per-user
// application-data folder. Nothing is held in memory: every operation goes to the file.
// Failures come back as display texts ("Permission denied (os error 13)"). A file the program is about to lose
// (unreadable, or thrown away by an onboarding restart) is first moved aside to a dated copy, and that is logged.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick::config {

// The few settings the native side acts on; the field names are the document's keys.
struct Settings {
  bool immediate = true;
  std::string locale = "system";
  std::string sentence = "Use this screenshot: {path}";
  bool copySentence = true;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The part of the document the native side reads. Of addedIds only emptiness matters (is there a host?).
struct Config {
  std::vector<std::string> addedIds;
  Settings settings;

  friend bool operator==(const Config&, const Config&) = default;
};

// The application-data folder, created with any missing parents on every call.
std::expected<std::filesystem::path, std::string> store_dir();

// One JSON value from a strict UTF-8 file; nothing when the file is missing, unreadable, not UTF-8
// (a leading byte-order mark included), nested deeper than 128 levels, or not exactly one value.
std::optional<nlohmann::json> load_from(const std::filesystem::path& path);

// The stored document, or null when there is none (first run for the pages).
std::expected<nlohmann::json, std::string> get_config();

// Stores any JSON value whole, in the pretty form with keys in byte order and no final line break.
// The old file is replaced only once the new text is safely on disk, and an old file that cannot be read is
// first kept as a dated copy (keep_if_unreadable); when that fails nothing is written.
std::expected<void, std::string> set_config(const nlohmann::json& value);

// A config.json that exists but cannot be read (not UTF-8, a byte-order mark, cut off, text after the value,
// nested too deep, no read permission) is moved to "config.json.unreadable-<local date and time>" beside it,
// with a WARN line naming the copy, so that nothing the user set up is ever overwritten unseen. Returns the
// copy, or nothing when there was no such file; a readable file is never touched.
std::expected<std::optional<std::filesystem::path>, std::string> keep_if_unreadable();

// The typed part of the stored document; the defaults, whole, when anything about it is wrong.
Config read();

// Takes config.json out of use when the onboarding restarts: it is moved to
// "config.json.before-onboarding-<local date and time>", so one click never destroys a setup for good.
// Returns the copy; nothing when there was no file, or when the move failed (logged at WARN).
std::optional<std::filesystem::path> clear();

}  // namespace tarnwick::config
