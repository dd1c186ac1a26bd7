// The popover window is as tall as its content: after each render the page tells the shell the height of its
// wrapper, once per change (the shell clamps it to the screen).

import { useEffect } from "react";
import { mode, resizePopover } from "../shared/commands";

let lastSent = 0;

export function syncPopoverHeight(): void {
  if (mode() !== "app") return;
  const wrap = document.querySelector(".tw-wrap");
  if (!wrap) return;
  const height = Math.ceil(wrap.getBoundingClientRect().height);
  if (height <= 0 || height === lastSent) return;
  lastSent = height;
  resizePopover(height);
}

/** Runs syncPopoverHeight after every render of the calling component. */
export function useSyncPopoverHeight(): void {
  useEffect(() => {
    syncPopoverHeight();
  });
}

/** Forgets the last height sent, as a page load does. */
export function resetPopoverHeight(): void {
  lastSent = 0;
}
