// Time and path texts shared by the pages.

import { tr } from "./style";

/**
 * How long ago `ms` (milliseconds since the epoch) was, in the current language. Each step rounds the rounded
 * value of the step before, so 59 min 30 s reads as an hour, not as "60m ago".
 */
export function relativeTime(ms?: number | null): string {
  const now = Date.now();
  const then = typeof ms === "number" && Number.isFinite(ms) ? ms : now;
  const seconds = Math.max(0, Math.round((now - then) / 1000));
  if (seconds < 45) return tr("time.justNow");
  const m = Math.round(seconds / 60);
  if (m < 60) return tr("time.minutesAgo", { m });
  const h = Math.round(m / 60);
  if (h < 24) return tr("time.hoursAgo", { h });
  return tr("time.daysAgo", { d: Math.round(h / 24) });
}

/** The file name at the end of a path; a path that ends in "/" is given back whole. */
export function basename(path?: string | null): string {
  const text = path ?? "";
  const last = text.slice(text.lastIndexOf("/") + 1);
  return last === "" ? text : last;
}
