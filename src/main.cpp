// The program's entry: no arguments of its own; start-up lives in the app layer.
#include <glib.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"

namespace {

// A beam allocates and frees tens of megabytes of pixels on the threads of the blocking pool. With glibc's
// defaults each thread may get an arena of its own, and the mmap threshold rises after each large free until
// such buffers come from the heap, where freed memory stays with the process: the program then grows with
// every beam. Two arenas and a fixed threshold send every large buffer back to the system when it is freed.
void keep_memory_flat() {
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

// GTK probes GLX as it opens the display, which starts the software GL driver, and WebKit then starts it
// once more through EGL: two driver start-ups before the tray icon shows. Nothing the program draws uses
// GTK's GL (the pages are painted by the web processes), so GTK leaves it alone, unless the user's own
// GDK_GL says otherwise. WebKit then paints the pages without GL compositing, which they do not need and
// which costs each web process a GL context.
void skip_gtk_gl() { g_setenv("GDK_GL", "disable", FALSE); }

}  // namespace

int main() {
  keep_memory_flat();
  skip_gtk_gl();
  int status = tarnwick::app::run();
  // Jobs on the blocking pool may still be running: end without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
