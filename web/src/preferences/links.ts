// Addresses the About tab links to; the feedback address is the one the native feedback mail uses.

import { VERSION } from "../shared/version";

export const WEBSITE_URL = "https://tarnwick.app";
export const SUPPORT_ADDRESS = "support@tarnwick.app";

/** The feedback mail of demo mode, where the native side cannot start one. */
export function feedbackMailto(version: string = VERSION): string {
  return `mailto:${SUPPORT_ADDRESS}?subject=${encodeURIComponent(`Tarnwick feedback (v${version})`)}`;
}
