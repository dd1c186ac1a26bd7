#include "engine/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/folders.hpp"
#include "base/io.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace tarnwick::config {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kFileName = "config.json";
// Deeper documents are refused both ways, so whatever is stored can always be read back.
constexpr int kMaxNesting = io::kMaxJsonNesting;
// Far beyond any document the pages store; it only keeps a stray huge file from filling memory.
constexpr std::size_t kMaxFileBytes = 64 * 1024 * 1024;

std::unexpected<std::string> os_failure(int number) { return std::unexpected(os_error_text(number)); }

// mkdir -p with the first failure's errno; a path that ends up a folder (made by someone else meanwhile) is fine.
int make_folders(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int number = errno;
  if (number == ENOENT && path.has_relative_path() && path.parent_path() != path) {
    if (int parent = make_folders(path.parent_path()); parent != 0) return parent;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    number = errno;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return number;
}

// Writing in place would leave an empty or half file after a crash or a full disk, and the pages would
// take that for a first run and start over.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view text) {
  if (auto failure = io::replace_file(target, text)) return os_failure(failure->number);
  return {};
}

// "2026-12-17-083540": the local date and time a copy was made, readable in a file manager and sorting in
// time order.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d-%H%M%S", &local);
  return std::string(text.data(), length);
}

// Moves `file` to "<name>.<tag>-<stamp>" beside it ("-2", "-3", … when a copy of that second exists), never
// over an existing copy. The errno of the failure otherwise (ENOENT: there was no file).
std::expected<fs::path, int> move_aside(const fs::path& file, std::string_view tag) {
  const std::string base = file.filename().string() + "." + std::string(tag) + "-" + local_stamp();
  for (int attempt = 1; attempt < 100; ++attempt) {
    const fs::path copy = file.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0) return copy;
    int number = errno;
    if (number == EEXIST) continue;
    if (number == EINVAL || number == ENOSYS) {
      // A file system that cannot refuse to replace: look first (a copy made meanwhile by another program
      // of ours is the only way to lose one, and nothing else writes these names).
      struct stat existing {};
      if (::lstat(copy.c_str(), &existing) == 0) continue;
      if (::rename(file.c_str(), copy.c_str()) == 0) return copy;
      number = errno;
    }
    return std::unexpected(number);
  }
  return std::unexpected(EEXIST);
}

// --- Reading the typed part. Objects by key, arrays by position; a wrong type (null included) anywhere
// fails the whole record, and with it the whole read.

bool read_bool(const json& value, bool& into) {
  if (!value.is_boolean()) return false;
  into = value.get<bool>();
  return true;
}

bool read_text(const json& value, std::string& into) {
  if (!value.is_string()) return false;
  into = value.get<std::string>();
  return true;
}

bool read_texts(const json& value, std::vector<std::string>& into) {
  if (!value.is_array()) return false;
  std::vector<std::string> texts;
  for (const json& element : value) {
    if (!element.is_string()) return false;
    texts.push_back(element.get<std::string>());
  }
  into = std::move(texts);
  return true;
}

template <class Record>
struct Field {
  std::string_view key;
  bool (*read)(const json& value, Record& into);
};

// In declaration order, which is also the order of the array form.
constexpr std::array<Field<Settings>, 4> kSettingsFields{{
    {"immediate", [](const json& v, Settings& s) { return read_bool(v, s.immediate); }},
    {"locale", [](const json& v, Settings& s) { return read_text(v, s.locale); }},
    {"sentence", [](const json& v, Settings& s) { return read_text(v, s.sentence); }},
    {"copySentence", [](const json& v, Settings& s) { return read_bool(v, s.copySentence); }},
}};

template <class Record, std::size_t N>
std::optional<Record> read_record(const json& value, const std::array<Field<Record>, N>& fields) {
  Record record;
  if (value.is_object()) {
    for (const Field<Record>& field : fields) {
      const auto member = value.find(std::string(field.key));
      if (member != value.end() && !field.read(*member, record)) return std::nullopt;
    }
    return record;
  }
  if (value.is_array()) {
    if (value.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!fields[i].read(value[i], record)) return std::nullopt;
    }
    return record;
  }
  return std::nullopt;
}

bool read_settings(const json& value, Settings& into) {
  auto settings = read_record(value, kSettingsFields);
  if (!settings) return false;
  into = std::move(*settings);
  return true;
}

constexpr std::array<Field<Config>, 2> kConfigFields{{
    {"addedIds", [](const json& v, Config& c) { return read_texts(v, c.addedIds); }},
    {"settings", [](const json& v, Config& c) { return read_settings(v, c.settings); }},
}};

}  // namespace

std::expected<fs::path, std::string> store_dir() {
  auto folder = folders::app_data();
  if (!folder) return std::unexpected(std::string("could not resolve the application data folder: no home folder"));
  if (const int number = make_folders(*folder); number != 0) return os_failure(number);
  return *folder;
}

std::optional<json> load_from(const fs::path& path) {
  auto text = io::read_file(path, kMaxFileBytes);
  if (!text || !tarnwick::text::valid_utf8(*text)) return std::nullopt;
  // The parser would skip a byte-order mark; it is not JSON, so such a file is unreadable.
  if (text->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!io::text_nests_within(*text, kMaxNesting)) return std::nullopt;
  // Strict: white space only around the one value. Of a repeated key the later value stays.
  json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::expected<json, std::string> get_config() {
  auto folder = store_dir();
  if (!folder) return std::unexpected(folder.error());
  return load_from(*folder / kFileName).value_or(json(nullptr));
}

std::expected<void, std::string> set_config(const json& value) {
  auto folder = store_dir();
  if (!folder) return std::unexpected(folder.error());
  if (!io::nests_within(value, kMaxNesting)) return std::unexpected(std::string("recursion limit exceeded"));
  std::string text;
  try {
    // Objects are maps sorted by key, so members come out in byte order at every level.
    text = value.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (auto kept = keep_if_unreadable(); !kept) return std::unexpected(kept.error());
  return replace_file(*folder / kFileName, text);
}

std::expected<std::optional<fs::path>, std::string> keep_if_unreadable() {
  auto folder = store_dir();
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = *folder / kFileName;
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return os_failure(errno);
  }
  if (load_from(file)) return std::nullopt;
  auto copy = move_aside(file, "unreadable");
  if (!copy) {
    // Gone in the meantime: nothing is left to lose.
    if (copy.error() == ENOENT) return std::nullopt;
    return os_failure(copy.error());
  }
  log::write("WARN", "config.json could not be read; kept it as " + copy->string());
  return *copy;
}

Config read() {
  auto folder = store_dir();
  if (!folder) return {};
  auto value = load_from(*folder / kFileName);
  if (!value) return {};
  return read_record(*value, kConfigFields).value_or(Config{});
}

std::optional<fs::path> clear() {
  auto folder = store_dir();
  if (!folder) return std::nullopt;
  const fs::path file = *folder / kFileName;
  auto copy = move_aside(file, "before-onboarding");
  if (copy) {
    log::info("config.json kept as " + copy->string());
    return *copy;
  }
  if (copy.error() != ENOENT) log::write("WARN", "clear config " + file.string() + ": " + os_error_text(copy.error()));
  return std::nullopt;
}

}  // namespace tarnwick::config
