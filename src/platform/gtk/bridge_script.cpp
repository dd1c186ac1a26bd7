// The page side of the bridge, injected at document start into the top frame of every window. Injected
// scripts are not under the page's policy, so no hash of it is needed there.
#include "platform/gtk/gtk_shell.hpp"

namespace tarnwick::platform::gtk {

std::string_view bridge_script() {
  return R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tarnwick;
  if (!channel || window.__TARNWICK__) return;
  const send = (message) => channel.postMessage(JSON.stringify(message));

  // Resolves with the command's value; rejects with its bare error value (a code such as "auth", or a text).
  const invoke = (name, args) =>
    send({ command: String(name), args: args === undefined || args === null ? {} : args }).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.value;
    });

  Object.defineProperty(window, "__TARNWICK__", {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  // A press of the main button on an element that carries data-tarnwick-drag moves the window.
  window.addEventListener(
    "mousedown",
    (event) => {
      const target = event.target;
      if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-tarnwick-drag")) return;
      event.preventDefault();
      send({ operation: "window:start_dragging" }).catch(() => {});
    },
    true,
  );
})();
)js";
}

}  // namespace tarnwick::platform::gtk
