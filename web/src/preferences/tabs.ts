// The Preferences tabs, in sidebar order, and which one the page address asks for.

export const NAV_ITEMS = [
  { id: "general", label: "nav.general", icon: "sliders", tile: "#8E8E93" },
  { id: "hosts", label: "nav.hosts", icon: "server", tile: "var(--accent)" },
  { id: "hotkey", label: "nav.hotkey", icon: "keyboard", tile: "#5E5CE6" },
  { id: "recent", label: "nav.recent", icon: "clock", tile: "#34C759" },
  // About's tile shows the application icon rather than a drawn one.
  { id: "about", label: "nav.about", icon: "info", tile: "#30B0C7", image: "/assets/tarnwick-icon.svg" },
] as const;

export type TabId = (typeof NAV_ITEMS)[number]["id"];
export type NavItem = (typeof NAV_ITEMS)[number];

const TAB_IDS: ReadonlySet<string> = new Set(NAV_ITEMS.map((item) => item.id));

/** The tab a fragment ("#hosts", or "hosts") names, or null when it names none. */
export function tabFromHash(hash: string | null | undefined): TabId | null {
  const name = (hash ?? "").replace(/^#/, "");
  return TAB_IDS.has(name) ? (name as TabId) : null;
}

/** The tab the page opens at: the fragment's, else General. */
export function initialTab(hash: string | null | undefined): TabId {
  return tabFromHash(hash) ?? "general";
}

/** The tabs whose translated label holds the trimmed query, ignoring case. */
export function matchingTabs(query: string, label: (key: string) => string): NavItem[] {
  const needle = query.trim().toLowerCase();
  return NAV_ITEMS.filter((item) => label(item.label).toLowerCase().includes(needle));
}
