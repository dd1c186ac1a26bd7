// Counts the presses of one key that the X server delivers, to whichever client: the auto-repeats of a held
// key too, which a grab hands to the program alone and which XInput's raw events leave out. It watches
// through the RECORD extension, on two connections of its own and a reading thread, from construction until
// it goes. Include it after every other header: Xlib's macros (None, Status, Bool) would break them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tarnwick::testing {

class RecordedKeyPresses {
 public:
  explicit RecordedKeyPresses(KeySym key) : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
    if (!control_ || !data_) throw std::runtime_error("RecordedKeyPresses: cannot open the display");
    keycode_ = XKeysymToKeycode(control_, key);
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyPress;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (!context_ || !XRecordEnableContextAsync(data_, context_, on_data, reinterpret_cast<XPointer>(this))) {
      throw std::runtime_error("RecordedKeyPresses: the X server does not record");
    }
    reader_ = std::thread([this] {
      while (!stop_) {
        XRecordProcessReplies(data_);
        pollfd readable{ConnectionNumber(data_), POLLIN, 0};
        ::poll(&readable, 1, 20);
      }
    });
  }
  ~RecordedKeyPresses() {
    stop_ = true;
    reader_.join();
    XRecordDisableContext(control_, context_);
    XRecordFreeContext(control_, context_);
    XSync(control_, False);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }
  RecordedKeyPresses(const RecordedKeyPresses&) = delete;
  RecordedKeyPresses& operator=(const RecordedKeyPresses&) = delete;

  int count() const { return count_; }

 private:
  static void on_data(XPointer self_pointer, XRecordInterceptData* data) {
    auto* self = reinterpret_cast<RecordedKeyPresses*>(self_pointer);
    // A device event as the wire carries it: its type, then the key code.
    if (data->category == XRecordFromServer && data->data_len > 0) {
      const auto* event = reinterpret_cast<const unsigned char*>(data->data);
      if ((event[0] & 0x7f) == KeyPress && event[1] == self->keycode_) ++self->count_;
    }
    XRecordFreeData(data);
  }

  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  unsigned keycode_ = 0;
  std::atomic<int> count_{0};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace tarnwick::testing
