// Keyboard focus and the Preferences hand-over, shared by the popover view and the first-run flow.

import * as native from "../shared/commands";
import type { ConfigDocument } from "../shared/config";
import { folderFieldOf, requestFolderField } from "../shared/folders";

declare global {
  interface Window {
    focusPrimary?: () => void;
    openPreferences?: (tab?: string) => void;
    /** The shortcut's beam trigger; answers true once it has taken the press. */
    twBeam?: () => boolean;
  }
}

const FOCUS_ORDER = [
  "[data-autofocus]",
  "[data-primary]:not([disabled])",
  ".obA-host",
  ".tw-step input:not([type='hidden']), .tw-step textarea",
  ".tw-step button:not([disabled]):not([aria-label='Back']), .tw-step a[href]",
];

/**
 * Focuses the view's default control: the first selector whose element actually takes the focus wins. When
 * none does, a stray focus (say on a button that is gone from view) is dropped, but typing is never interrupted.
 */
export function focusPrimary(): void {
  for (const selector of FOCUS_ORDER) {
    const element = document.querySelector<HTMLElement>(selector);
    if (!element) continue;
    element.focus({ preventScroll: true });
    if (document.activeElement === element) return;
  }
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && !active.matches("input, textarea")) active.blur();
}

/** Opens Preferences, at a tab when one is given; without a tab the shell picks one. */
export function openPreferences(tab?: string): void {
  native.openPreferences(tab);
}

/** "Change folder": opens Preferences at the folder field the host's beams actually use. */
export function openFolderField(id: string, doc: Pick<ConfigDocument, "folders">): void {
  const field = folderFieldOf(id, doc);
  requestFolderField(field);
  openPreferences(field.tab);
}
