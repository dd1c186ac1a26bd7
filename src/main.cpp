// The program's entry: no arguments of its own; start-up lives in the app layer.
#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"

int main() {
  int status = tarnwick::app::run();
  // Jobs on the blocking pool may still be running: end without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
