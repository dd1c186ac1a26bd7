// One beam: the clipboard image becomes a PNG file in a folder on a host, and a paste-ready sentence naming
// the remote file goes back on the clipboard. Two OpenSSH steps (make the folder, copy the file), each its
// own process with no connection shared and no retry, while the tray icon pulses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "engine/tray.hpp"
#include "platform/clipboard.hpp"

namespace tarnwick::beam {

struct BeamResult {
  std::string path;                    // the remote file
  std::string sentence;                // exactly what was put on the clipboard
  std::optional<std::string> preview;  // a PNG data URL at most 480 pixels on its longest side

  friend bool operator==(const BeamResult&, const BeamResult&) = default;
};

// {"path", "sentence", "preview"} in that order, "preview" null when absent; dump() gives the compact reply.
void to_json(nlohmann::ordered_json& json, const BeamResult& result);

// The whole beam, blocking the calling thread (a thread of the blocking pool) until both remote steps have
// ended. `alias` is the ~/.ssh/config alias or user@address, `folder` the remote folder as the page sent it.
// The clipboard is read for the image and written with the sentence; the tray pulses during the upload.
// The settings (sentence template, copySentence) are read from config.json once the upload has succeeded.
Result<BeamResult> beam_blocking(platform::Clipboard& clipboard, const tray::Handle& tray, std::string_view alias,
                                 std::string_view folder);

// The upload, run inside the tray animation: `ssh … mkdir -p -- '{folder}'`, then, only when that worked,
// `scp -o ControlPath=none {local_file} {alias}:{remote_path}`. `folder` is already checked and has no
// trailing "/". A failure is always an Error::Ssh, logged by the runner.
Result<void> upload_screenshot(const std::string& alias, const std::string& folder,
                               const std::filesystem::path& local_file, const std::string& remote_path);

// The clipboard text: the template with every "{path}" replaced by `path` when `copy` is on and the template
// holds at least one; otherwise the bare path.
std::string render_sentence(std::string_view sentence_template, bool copy, std::string_view path);

}  // namespace tarnwick::beam
