#include "platform/gtk/gtk_shortcut.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/gtk/gtk_accelerator.hpp"
#include "platform/gtk/guarded.hpp"

namespace tarnwick::platform::gtk {

namespace {

class GtkShortcuts;

struct Binding {
  GtkShortcuts* owner = nullptr;
  std::string accelerator;  // as registered: what the handler receives
  std::string keystring;    // as keybinder has it
  bool cleared = false;     // unregistered, its grab not yet given back
};

void on_press(const char* keystring, void* data) noexcept;
GdkFilterReturn key_filter(GdkXEvent* native, GdkEvent* event, gpointer data) noexcept;
gboolean give_back_cleared(gpointer data) noexcept;

class GtkShortcuts final : public Shortcuts {
 public:
  GtkShortcuts() {
    keybinder_init();
    // In keybinder's default ("cooked") mode Shift is folded into the key: "<Ctrl><Shift>7" binds and then
    // never fires, since the keyboard reports Ctrl+ampersand. Raw mode grabs the key with the modifiers.
    keybinder_set_use_cooked_accelerators(FALSE);
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
      // Held keys then repeat as presses alone, with no release between them, so a press that comes
      // while the keys are still down is a repeat (GDK asks for this too; we rely on it).
      Bool supported = False;
      XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, &supported);
      int opcode = 0, first_event = 0, first_error = 0;
      if (XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &opcode, &first_event, &first_error)) {
        xinput_opcode_ = opcode;
      }
    }
    // A filter for every window runs before keybinder's root-window filter, so a repeat can be dropped
    // before it reaches keybinder; it also sees the focus changes that our own key grabs cause.
    gdk_window_add_filter(nullptr, key_filter, this);
  }

  ~GtkShortcuts() override {
    unregister_all();
    give_back_grabs();
    gdk_window_remove_filter(nullptr, key_filter, this);
  }

  void set_handler(ShortcutHandler handler) override { handler_ = std::move(handler); }

  std::expected<void, std::string> register_accelerator(std::string_view accelerator) override {
    auto parsed = gdk_accelerator(accelerator);
    if (!parsed) return std::unexpected(parsed.error());
    const std::string quoted = "\"" + std::string(accelerator) + "\"";
    if (!keybinder_supported()) return std::unexpected("global shortcuts need an X11 display");
    auto keystring = grab_keystring(*parsed, quoted);
    if (!keystring) return std::unexpected(keystring.error());
    for (const auto& b : bindings_) {
      if (b->keystring == *keystring) return std::unexpected("the shortcut " + quoted + " is already registered");
    }
    // The same keys cleared a moment ago (set_hotkey clears, then registers): their grab was never given
    // back, so a press that comes in between still reaches the program.
    if (auto kept = std::ranges::find(cleared_, *keystring, &Binding::keystring); kept != cleared_.end()) {
      (*kept)->accelerator = std::string(accelerator);
      (*kept)->cleared = false;
      bindings_.push_back(std::move(*kept));
      cleared_.erase(kept);
      return {};
    }
    auto binding = std::make_unique<Binding>(Binding{this, std::string(accelerator), *keystring});
    // The X server refuses a grab that another client holds; keybinder then answers false.
    if (!keybinder_bind_full(binding->keystring.c_str(), on_press, binding.get(), nullptr)) {
      return std::unexpected("the shortcut " + quoted + " is taken: another program holds these keys");
    }
    bindings_.push_back(std::move(binding));
    return {};
  }

  // The grabs are given back at the end of this turn of the main loop, before any further X event is
  // handled: ungrabbed at once, keys pressed before the next registration would go to the focused window.
  // Meanwhile a press of cleared keys does nothing.
  std::expected<void, std::string> unregister_all() override {
    for (auto& b : bindings_) {
      b->cleared = true;
      cleared_.push_back(std::move(b));
    }
    bindings_.clear();
    pending_press_.reset();
    if (!cleared_.empty() && !give_back_source_) {
      give_back_source_ = g_idle_add_full(G_PRIORITY_HIGH, give_back_cleared, this, nullptr);
    }
    return {};
  }

  void give_back_grabs() {
    if (give_back_source_) g_source_remove(give_back_source_);
    give_back_source_ = 0;
    for (const auto& b : cleared_) keybinder_unbind(b->keystring.c_str(), on_press);
    cleared_.clear();
    // The release of a key no longer grabbed goes to another window, where it would not be seen: a key
    // still marked down would make its next press look like a repeat.
    std::vector<unsigned> bound = bound_keycodes();
    std::erase_if(down_, [&](const auto& entry) { return std::ranges::find(bound, entry.first) == bound.end(); });
  }

  void grabs_given_back() {
    give_back_source_ = 0;
    give_back_grabs();
  }

  // --- from the filter and keybinder, on the main thread

  // Whether the X server should deliver this key event on to keybinder.
  bool key_event(const XKeyEvent& key) {
    auto held = down_.find(key.keycode);
    if (key.type == KeyPress) {
      // Our own windows' typing keeps its repeats; only grabbed keys arrive at the root window.
      if (key.window != key.root) return true;
      if (held != down_.end()) return false;  // a repeat of keys still held: one press is one action
      pending_press_ = key.keycode;
      return true;
    }
    // The release ends the hold wherever it is reported: a keyboard grab of one of our own windows (a menu)
    // taken while the keys were down gets it there, and missing it would swallow the next press as a repeat.
    if (held != down_.end()) {
      std::string accelerator = std::move(held->second);
      down_.erase(held);
      notify(accelerator, KeyState::Released);
    }
    return true;
  }

  // A keyboard grab moving the focus away from one of our windows. GTK takes focus changes from XInput 2
  // (the data of such an event is already fetched when filters run), else from the core protocol.
  bool focus_out_for_a_grab(const XEvent& event) const {
    if (event.type == FocusOut) return event.xfocus.mode == NotifyGrab;
    const XGenericEventCookie& cookie = event.xcookie;
    if (event.type != GenericEvent || !xinput_opcode_ || cookie.extension != *xinput_opcode_) return false;
    if (cookie.evtype != XI_FocusOut || !cookie.data) return false;
    return static_cast<const XIFocusOutEvent*>(cookie.data)->mode == XINotifyGrab;
  }

  // Whether that grab is one of our shortcuts going down. The X server activates the grab, takes the focus
  // from our focused window (a popover then hides itself, as it does when the user clicks elsewhere) and
  // only then reports the key press. Passing such a focus change on would keep the shortcut from ever
  // hiding the popover it showed. Another program's grab has no press of one of our keys behind it.
  bool grab_of_a_shortcut(Display* display) {
    if (bindings_.empty()) return false;
    if (press_queued(display)) return true;
    // The press may still be on its way. The server made it together with the focus change, before it
    // answers any later request, so after one round trip it is queued if it exists.
    XSync(display, False);
    return press_queued(display);
  }

  // Looks at every queued event (reading what has arrived) and takes none of them. The search may call
  // nothing of Xlib's, so the keys are looked up first.
  bool press_queued(Display* display) {
    struct Search {
      std::vector<unsigned> keycodes;
      bool found = false;
    } search{bound_keycodes()};
    XEvent unused;
    XCheckIfEvent(
        display, &unused,
        [](Display*, XEvent* queued, XPointer data) -> int {
          auto* s = reinterpret_cast<Search*>(data);
          const XKeyEvent& key = queued->xkey;
          if (queued->type == KeyPress && key.window == key.root &&
              std::ranges::find(s->keycodes, key.keycode) != s->keycodes.end()) {
            s->found = true;
          }
          return False;
        },
        reinterpret_cast<XPointer>(&search));
    return search.found;
  }

  void pressed(const Binding& binding) {
    if (binding.cleared) return;
    // keybinder fires from the key press that the filter saw just before.
    if (pending_press_) down_[*pending_press_] = binding.accelerator;
    pending_press_.reset();
    notify(binding.accelerator, KeyState::Pressed);
  }

 private:
  // The codes of the keys that make the keys of the registered accelerators, in the current keyboard map.
  std::vector<unsigned> bound_keycodes() const {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    std::vector<unsigned> codes;
    for (const auto& b : bindings_) {
      GdkKeymapKey* keys = nullptr;
      gint count = 0;
      if (gdk_keymap_get_entries_for_keyval(keymap, keyval_of(b->keystring), &keys, &count)) {
        for (gint i = 0; i < count; ++i) codes.push_back(keys[i].keycode);
      }
      g_free(keys);
    }
    return codes;
  }

  static guint keyval_of(const std::string& keystring) {
    guint keyval = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(keystring.c_str(), &keyval, &modifiers);
    return keyval;
  }

  // The grab for the keyboard's current map. keybinder grabs the key of a keysym only when the keysym is the
  // key's own (its first level): a character typed with Shift ("?" is Shift+/ on a US keyboard, "'" is
  // Shift+# on a German one) is bound as that key's own keysym with Shift. Levels past Shift need AltGr,
  // which a key grab cannot tell apart.
  static std::expected<std::string, std::string> grab_keystring(const GdkAccelerator& accelerator,
                                                                const std::string& quoted) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(keymap, accelerator.keyval, &keys, &count) || count == 0) {
      g_free(keys);
      return std::unexpected("no key of this keyboard makes the shortcut " + quoted);
    }
    std::optional<GdkKeymapKey> best;
    for (gint i = 0; i < count; ++i) {
      const GdkKeymapKey& key = keys[i];
      if (key.level > 1) continue;
      if (!best || std::tie(key.level, key.group) < std::tie(best->level, best->group)) best = key;
    }
    g_free(keys);
    if (!best)
      return std::unexpected("the key of the shortcut " + quoted +
                             " is typed with AltGr, which a global "
                             "shortcut cannot hold");
    guint keyval = accelerator.keyval;
    GdkModifierType modifiers = accelerator.modifiers;
    if (best->level == 1) {
      GdkKeymapKey own{best->keycode, best->group, 0};
      keyval = gdk_keymap_lookup_key(keymap, &own);
      modifiers = GdkModifierType(modifiers | GDK_SHIFT_MASK);
    }
    return keybinder_keystring(keyval, modifiers);
  }

  void notify(std::string_view accelerator, KeyState state) {
    if (!handler_) return;
    guarded([&] { handler_(accelerator, state); });
  }

  ShortcutHandler handler_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  std::vector<std::unique_ptr<Binding>> cleared_;  // still grabbed until give_back_source_ runs
  guint give_back_source_ = 0;
  std::map<unsigned, std::string> down_;  // keycode → the accelerator it fired, while the key is down
  std::optional<unsigned> pending_press_;
  std::optional<int> xinput_opcode_;
};

// Both are called from C: nothing may unwind out of them.
void on_press(const char*, void* data) noexcept {
  guarded([&] {
    auto* binding = static_cast<Binding*>(data);
    binding->owner->pressed(*binding);
  });
}

gboolean give_back_cleared(gpointer data) noexcept {
  guarded([&] { static_cast<GtkShortcuts*>(data)->grabs_given_back(); });
  return G_SOURCE_REMOVE;
}

GdkFilterReturn key_filter(GdkXEvent* native, GdkEvent*, gpointer data) noexcept {
  auto* event = static_cast<XEvent*>(native);
  auto* self = static_cast<GtkShortcuts*>(data);
  bool deliver = true;
  guarded([&] {
    if (event->type == KeyPress || event->type == KeyRelease) {
      deliver = self->key_event(event->xkey);
    } else if (self->focus_out_for_a_grab(*event)) {
      deliver = !self->grab_of_a_shortcut(event->xany.display);
    }
  });
  return deliver ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
}

}  // namespace

std::unique_ptr<Shortcuts> make_shortcuts() { return std::make_unique<GtkShortcuts>(); }

}  // namespace tarnwick::platform::gtk
