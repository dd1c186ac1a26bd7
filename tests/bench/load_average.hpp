// The machine's load while a bench's figures were taken, printed beside them: other work only ever adds time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string load_average() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}
