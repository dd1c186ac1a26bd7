/*
 * Puts a shell script named ssh in a scratch folder at the head of PATH, so that a program looked
 * up by that name reaches the script. The script and the test object talk only through files in
 * that folder: each run appends to "calls" and "scripts", which the readers below load, and takes
 * its output and exit status from "stdout" and "status".
 */
#include "support/recording_ssh.hpp"

#include <filesystem>

namespace tarnwick::testing {

namespace fs = std::filesystem;

// scratch_ must stay declared before path_, whose value is built from the scratch folder's path.
// In the script, "$*" joins the arguments with spaces, so their boundaries are lost, and the empty
// for loop leaves the last argument in "last".
RecordingSshTest::RecordingSshTest(std::string_view prefix)
    : scratch_(prefix), path_("PATH", (scratch_.path() / "bin").string() + ":/usr/bin:/bin") {
  // A remote script ("sh -s", the script on standard input) is kept apart from the arguments.
  scratch_.write_script("bin/ssh", "#!/bin/sh\n"
                                   "printf '%s\\n' \"$*\" >> '" +
                                       (scratch_ / "calls").string() +
                                       "'\n"
                                       "for last; do :; done\n"
                                       "if [ \"$last\" = 'sh -s' ]; then cat >> '" +
                                       (scratch_ / "scripts").string() +
                                       "'; fi\n"
                                       "cat '" +
                                       (scratch_ / "stdout").string() +
                                       "' 2>/dev/null\n"
                                       "exit $(cat '" +
                                       (scratch_ / "status").string() + "' 2>/dev/null || echo 0)\n");
}

void RecordingSshTest::prints(std::string_view out) const { scratch_.write("stdout", out); }

void RecordingSshTest::exits_with(int status) const { scratch_.write("status", std::to_string(status)); }

std::string RecordingSshTest::scripts() const {
  return fs::exists(scratch_ / "scripts") ? read_file(scratch_ / "scripts") : "";
}

std::string RecordingSshTest::calls() const {
  return fs::exists(scratch_ / "calls") ? read_file(scratch_ / "calls") : "";
}

std::vector<std::string> RecordingSshTest::call_lines() const {
  std::vector<std::string> lines;
  const std::string text = calls();
  // "a\nb\n" gives {"a", "b"}: the final line feed puts `at` at the text's size, which ends the
  // loop without an empty entry.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace tarnwick::testing
