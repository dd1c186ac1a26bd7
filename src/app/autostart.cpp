#include "app/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/folders.hpp"
#include "base/identity.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace tarnwick::app::autostart {

namespace {

// A path made of these needs no quoting on the Exec line.
bool plain(const std::string& text) {
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
              c == '_' || c == '-' || c == '+' || c == ',';
    if (!ok) return false;
  }
  return !text.empty();
}

// One argument of an Exec line: in double quotes with ", `, $ and \ escaped by a backslash, and then, as for
// every string value of the file, each backslash doubled; "%" starts a field code, so it is doubled too.
std::string exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : plain(argument) ? argument : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// GLib-based sessions refuse an entry whose program, the Exec line's first word as written, is not a file: so a
// "%" (written "%%") in the program's path, or bytes that are not UTF-8 (a desktop entry is UTF-8 text), would
// mean nothing starts at login. Such a path goes to /bin/sh instead, spelt as printf octal escapes, so the line
// holds neither the "%" nor the bytes; the "X" keeps a final line break of the name from being cut off by $(…).
std::string through_shell(const std::string& path) {
  std::string escaped;
  char code[8];
  for (char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '.' || c == '_' || c == '-';
    if (keep) {
      escaped += c;
    } else {
      std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
      escaped += code;
    }
  }
  return "/bin/sh -c " + exec_argument("p=$(printf '" + escaped + "X'); exec \"${p%X}\"");
}

std::string exec_line(const std::string& program) {
  if (program.find('%') == std::string::npos && text::valid_utf8(program)) return exec_argument(program);
  return through_shell(program);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string os_error(const std::string& step, const std::filesystem::path& path, int code) {
  return step + " " + path.string() + ": " + std::strerror(code);
}

// Next to the entry, then renamed over it: a desktop reading the folder at login sees the old entry or the
// new one, never half of one.
std::expected<void, std::string> write_entry(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected("create " + path.parent_path().string() + ": " + error.message());
  std::filesystem::path temporary = path;
  temporary += "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      int code = errno;
      std::filesystem::remove(temporary, error);
      return std::unexpected(os_error("write", temporary, code));
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    int code = errno;
    std::filesystem::remove(temporary, error);
    return std::unexpected(os_error("rename", path, code));
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> entry_path() {
  auto data = folders::app_data();  // $XDG_CONFIG_HOME/com.tarnwick.app
  if (!data) return std::nullopt;
  return data->parent_path() / "autostart" / (std::string(identity::kIdentifier) + ".desktop");
}

std::string entry_text(const std::filesystem::path& program) {
  // clang-format off
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(identity::kProductName) + "\n"
         "Comment=Beam clipboard screenshots to your SSH hosts\n"
         "Exec=" + exec_line(program.string()) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
  // clang-format on
}

std::expected<void, std::string> apply(bool launch, const std::filesystem::path& program) {
  auto path = entry_path();
  if (!path) return std::unexpected(std::string("no home folder to keep the autostart entry in"));
  if (!launch) {
    std::error_code error;
    std::filesystem::remove(*path, error);
    if (error) return std::unexpected("remove " + path->string() + ": " + error.message());
    return {};
  }
  if (program.empty()) return std::unexpected(std::string("the running program's file is not known"));
  std::string text = entry_text(program);
  std::error_code error;
  if (std::filesystem::exists(*path, error) && read_all(*path) == text) return {};
  return write_entry(*path, text);
}

std::optional<bool> launch_setting(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  auto settings = document.find("settings");
  if (settings == document.end() || !settings->is_object()) return true;
  auto launch = settings->find("launch");
  if (launch == settings->end() || !launch->is_boolean()) return true;
  return launch->get<bool>();
}

void follow(const nlohmann::json& document, const std::filesystem::path& program) {
  auto launch = launch_setting(document);
  if (!launch) return;
  log::warn_if_err("autostart entry", apply(*launch, program));
}

}  // namespace tarnwick::app::autostart
