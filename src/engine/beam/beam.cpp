#include "engine/beam/beam.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/folders.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/config.hpp"
#include "engine/services/image.hpp"
#include "engine/services/ssh.hpp"
#include "engine/services/ssh_master.hpp"

namespace tarnwick::beam {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBeamPreviewSide = 480;
constexpr std::string_view kPlaceholder = "{path}";

std::string local_name(std::uint64_t stamp) { return "tarnwick-" + std::to_string(stamp) + ".png"; }

// Milliseconds since 1970 as the file name's stamp; a clock set before 1970 gives 0.
std::uint64_t unix_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// A stamp that no other beam has taken: the clock's milliseconds, moved past the last stamp this program
// handed out (beams started in the same millisecond) and past a local file that already has the name
// (another instance of the program). The remote name takes the same stamp, so it is unique as well.
std::uint64_t unique_stamp(const std::filesystem::path& folder) {
  // Process-wide on purpose: it is what keeps concurrent beams apart.
  static std::atomic<std::uint64_t> last_taken{0};
  std::uint64_t wanted = unix_millis();
  while (true) {
    std::uint64_t seen = last_taken.load();
    std::uint64_t stamp = 0;
    do {
      stamp = std::max(wanted, seen + 1);
    } while (!last_taken.compare_exchange_weak(seen, stamp));
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder / local_name(stamp), error))) return stamp;
    wanted = stamp + 1;
  }
}

std::uintmax_t size_in_kb(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(file, error);
  return error ? 0 : bytes / 1024;
}

// The clipboard facility's own words, without the "clipboard: " of Error::text().
std::string clipboard_message(const Error& error) {
  const auto* clipboard = error.get<errors::Clipboard>();
  return clipboard ? clipboard->message : error.text();
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const BeamResult& result) {
  json = nlohmann::ordered_json::object();
  json["path"] = result.path;
  json["sentence"] = result.sentence;
  json["preview"] = result.preview ? nlohmann::ordered_json(*result.preview) : nlohmann::ordered_json(nullptr);
}

std::string render_sentence(std::string_view sentence_template, bool copy, std::string_view path) {
  if (!copy || sentence_template.find(kPlaceholder) == std::string_view::npos) return std::string(path);
  std::string text;
  std::size_t from = 0;
  for (std::size_t at; (at = sentence_template.find(kPlaceholder, from)) != std::string_view::npos;
       from = at + kPlaceholder.size()) {
    text.append(sentence_template.substr(from, at - from));
    text.append(path);
  }
  text.append(sentence_template.substr(from));
  return text;
}

namespace {

// How long the folder step waits for a master still logging in before it connects by itself. The master was
// begun at the key press or as the image was read, so it is usually up by then.
constexpr auto kMasterPatience = std::chrono::seconds(10);

std::vector<std::string> with_options(std::vector<std::string> options, std::initializer_list<std::string> rest) {
  options.insert(options.end(), rest.begin(), rest.end());
  return options;
}

// A copy that broke off (a full disk, a dropped connection) leaves part of the file on the host, where the
// storage figures would count it. Removing it is worth one try; a stalled host is not asked again.
void remove_partial_copy(const services::ssh::SharedConnection& connection, const std::string& alias,
                         const std::string& remote_path, const Error& error) {
  const auto* ssh = error.get<errors::Ssh>();
  if (!ssh || (ssh->cause != SshCause::DiskFull && ssh->cause != SshCause::ConnectionDropped)) return;
  // The path is the checked folder and our own file name: single quotes hold it.
  const std::string remove = "rm -f -- '" + remote_path + "'";
  const auto options = with_options(connection.client_options(std::chrono::milliseconds(0)), {alias});
  (void)services::ssh::run_script(services::ssh::ssh_args(options), remove, "remove partial file");
}

// The folder step on a thread of its own, so that it runs while the local file is written; when no thread can
// be had it runs when its result is asked for. The thread is joined before this goes away.
class RemoteFolder {
 public:
  RemoteFolder(const services::ssh::SharedConnection& connection, const std::string& alias, const std::string& folder)
      : connection_(connection), alias_(alias), folder_(folder) {
    try {
      thread_ = std::thread([this] { made_ = make_remote_folder(connection_, alias_, folder_); });
    } catch (const std::system_error&) {
      // made later, on the caller's thread
    }
  }
  RemoteFolder(const RemoteFolder&) = delete;
  RemoteFolder& operator=(const RemoteFolder&) = delete;
  ~RemoteFolder() {
    if (thread_.joinable()) thread_.join();
  }

  Result<void> result() {
    if (thread_.joinable()) thread_.join();
    if (!made_) made_ = make_remote_folder(connection_, alias_, folder_);
    return *made_;
  }

 private:
  const services::ssh::SharedConnection& connection_;
  const std::string& alias_;
  const std::string& folder_;
  std::optional<Result<void>> made_;  // written by the thread, read after the join
  std::thread thread_;
};

// What the encoder will take: rows, columns and all their pixels. An image that fails this fails the encode
// too, and the beam then ends before any remote step.
bool encodable(const platform::RgbaImage& image) {
  const std::uint64_t row = std::uint64_t{image.width} * 4;
  if (image.width == 0 || image.height == 0) return false;
  if (row > std::numeric_limits<std::uint64_t>::max() / image.height) return false;
  return image.pixels.size() >= row * image.height;
}

}  // namespace

Result<void> make_remote_folder(const services::ssh::SharedConnection& connection, const std::string& alias,
                                const std::string& folder) {
  // The folder guard refused quotes and blanks, so the single quotes hold and the remote shell sees the
  // folder as one literal word.
  const std::string make_folder = "mkdir -p -- '" + folder + "'";
  const auto options = with_options(connection.client_options(kMasterPatience), {alias});
  const auto made = services::ssh::run_script(services::ssh::ssh_args(options), make_folder, "mkdir");
  if (!made) return std::unexpected(made.error());
  return {};
}

Result<void> copy_screenshot(const services::ssh::SharedConnection& connection, const std::string& alias,
                             const std::filesystem::path& local_file, const std::string& remote_path) {
  std::vector<std::string> options = connection.client_options(std::chrono::milliseconds(0));
  // On a connection of its own the copy never rides on a shared connection from the user's configuration.
  if (options.empty()) options = {"-o", "ControlPath=none"};
  // The local path goes over as the bytes it is: a temporary folder whose name is not UTF-8 must still work.
  const auto args = with_options(std::move(options), {local_file.string(), alias + ":" + remote_path});
  auto copied = services::ssh::run("scp", services::ssh::ssh_args(args), "scp");
  if (!copied) remove_partial_copy(connection, alias, remote_path, copied.error());
  return copied;
}

Result<void> upload_screenshot(const std::string& alias, const std::string& folder,
                               const std::filesystem::path& local_file, const std::string& remote_path) {
  const services::ssh::SharedConnection none;
  if (auto made = make_remote_folder(none, alias, folder); !made) return made;
  return copy_screenshot(none, alias, local_file, remote_path);
}

Result<BeamResult> beam_blocking(platform::Clipboard& clipboard, const tray::Handle& tray, std::string_view alias,
                                 std::string_view folder_as_sent) {
  log::info("beam requested → " + std::string(alias) + " folder=" + std::string(folder_as_sent));

  if (!services::ssh::valid_alias(alias)) {
    log::write("ERROR", "beam rejected: invalid host alias '" + std::string(alias) + "'");
    return std::unexpected(errors::InvalidAlias{});
  }
  const std::string folder(text::without_trailing_slashes(folder_as_sent));
  if (!services::ssh::valid_folder(folder)) {
    log::write("ERROR", "beam rejected: invalid remote folder '" + folder + "'");
    return std::unexpected(errors::InvalidFolder{});
  }

  const auto clipboard_started = Clock::now();
  auto read = clipboard.read_image();
  if (!read) {
    log::write("ERROR", "clipboard open failed: " + clipboard_message(read.error()));
    return std::unexpected(std::move(read.error()));
  }
  if (!*read) {
    log::write("WARN", "beam aborted: no image on the clipboard");
    return std::unexpected(errors::NoImage{});
  }
  const platform::RgbaImage& image = **read;  // shared with other readers: only read

  auto temp = folders::temp();
  if (!temp) return std::unexpected(std::move(temp.error()));
  const std::string target(alias);
  std::error_code no_folder;
  // From here the beam goes to the host, unless the local file cannot be written: the master logs in (if the
  // key press has not begun it already) while the preview is made.
  const bool sending = encodable(image) && std::filesystem::is_directory(*temp, no_folder);
  services::ssh::SharedConnection connection;
  if (sending) connection = services::ssh::connection_for(target);

  std::optional<std::string> preview =
      services::image::scaled_png_data_url(image.width, image.height, image.pixels, kBeamPreviewSide);
  const auto clipboard_time = Clock::now() - clipboard_started;

  const std::string file_name = local_name(unique_stamp(*temp));
  const std::filesystem::path local_file = *temp / file_name;
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  Clock::duration encode_time{};
  const auto encode = [&]() -> Result<void> {
    const auto encode_started = Clock::now();
    auto written = services::image::encode_png_file(local_file, width, height, image.pixels);
    encode_time = Clock::now() - encode_started;
    return written;
  };
  // An image or a folder the encoder cannot take: its failure ends the beam before any remote step.
  if (!sending) {
    if (auto written = encode(); !written) return std::unexpected(std::move(written.error()));
  }

  const std::string remote_path = folder + "/" + file_name;
  std::uintmax_t kb = 0;
  const auto transfer_started = Clock::now();
  auto uploaded = tray::animate_during(tray, [&]() -> Result<void> {
    RemoteFolder made(connection, target, folder);
    if (sending) {
      if (auto written = encode(); !written) return written;
    }
    kb = size_in_kb(local_file);
    if (auto ready = made.result(); !ready) return ready;
    return copy_screenshot(connection, target, local_file, remote_path);
  });
  const auto transfer_time = Clock::now() - transfer_started;
  if (!uploaded) return std::unexpected(std::move(uploaded.error()));

  log::info("beam ok → " + target + ":" + remote_path + " (" + std::to_string(width) + "x" + std::to_string(height) +
            ", " + std::to_string(kb) + "KB) clipboard " + log::duration(clipboard_time) + " encode " +
            log::duration(encode_time) + " transfer " + log::duration(transfer_time));

  // Read only now, so a template changed while the file travelled still applies to this beam.
  const config::Settings settings = config::read().settings;
  std::string text = render_sentence(settings.sentence, settings.copySentence, remote_path);
  if (auto put = clipboard.write_text(text); !put) return std::unexpected(std::move(put.error()));

  // The sentence is on the clipboard: only now is the connection ended (on leaving), off the user's path.
  return BeamResult{.path = remote_path, .sentence = std::move(text), .preview = std::move(preview)};
}

}  // namespace tarnwick::beam
