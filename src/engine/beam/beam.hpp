// One beam: the clipboard image becomes a PNG file in a folder on a host, and a paste-ready sentence naming
// the remote file goes back on the clipboard. Two OpenSSH steps (make the folder, copy the file), no retry,
// sharing one private connection where the user's configuration allows it, while the tray icon pulses. The
// folder is made while the local file is encoded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "engine/services/ssh_master.hpp"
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
// ended. Once the image is read (and can be encoded), the folder step starts on a second thread while this
// one writes the local file; the copy follows when both are done. Both share the connection prepared at the
// key press for `alias` (services::ssh::prepare_connection), or one opened as the image is read. `alias` is
// the ~/.ssh/config alias or user@address, `folder` the remote folder as the page sent it. The clipboard is
// read for the image and written with the sentence; the tray pulses from the folder step to the copy's end.
// The settings (sentence template, copySentence) are read from config.json once the upload has succeeded.
Result<BeamResult> beam_blocking(platform::Clipboard& clipboard, const tray::Handle& tray, std::string_view alias,
                                 std::string_view folder);

// The two remote steps, each over `connection` when its master is up, else on a connection of its own.
// `ssh … mkdir -p -- '{folder}'`, with `folder` already checked and without trailing "/".
Result<void> make_remote_folder(const services::ssh::SharedConnection& connection, const std::string& alias,
                                const std::string& folder);
// `scp … {local_file} {alias}:{remote_path}`; on a connection of its own it is `-o ControlPath=none`, so that
// it never rides on a shared connection from the user's configuration. A copy that broke off is removed.
Result<void> copy_screenshot(const services::ssh::SharedConnection& connection, const std::string& alias,
                             const std::filesystem::path& local_file, const std::string& remote_path);

// Both steps one after the other, each on a connection of its own: the folder, then, only when that worked,
// the copy. A failure is always an Error::Ssh, logged by the runner.
Result<void> upload_screenshot(const std::string& alias, const std::string& folder,
                               const std::filesystem::path& local_file, const std::string& remote_path);

// The clipboard text: the template with every "{path}" replaced by `path` when `copy` is on and the template
// holds at least one; otherwise the bare path.
std::string render_sentence(std::string_view sentence_template, bool copy, std::string_view path);

}  // namespace tarnwick::beam
