// Why the native side would refuse a hand-entered user, address or remote folder, as a reason a form can show.
// Both forms that add a host by hand check with these, so no host is stored that could only ever fail.

export type FieldProblem = "badCharacter" | "noSpaces" | "noColon" | "noLeadingDash" | "folderAbsolute" | "noQuotes";

const WHITE_SPACE = /\p{White_Space}/u;

/**
 * Why ssh would never be handed this user name or address, or null. The target joins the two with "@" and the
 * native side refuses it whole when it holds white space or ":" (a port such as host:2222, or an IPv6
 * address) or begins with "-" (ssh would read it as an option).
 */
export function targetPartProblem(value: string): FieldProblem | null {
  const text = value.trim();
  if (text.includes("\0")) return "badCharacter";
  if (WHITE_SPACE.test(text)) return "noSpaces";
  if (text.includes(":")) return "noColon";
  if (text.startsWith("-")) return "noLeadingDash";
  return null;
}

/**
 * Why the native side would refuse this remote folder, or null. A blank folder is fine: the form then uses
 * the default folder. The folder stands in single quotes inside a remote command, so quotes and white space
 * could break out of it.
 */
export function folderProblem(value: string): FieldProblem | null {
  const text = value.trim();
  if (text === "") return null;
  if (text.includes("\0")) return "badCharacter";
  if (!text.startsWith("/")) return "folderAbsolute";
  if (/["']/.test(text)) return "noQuotes";
  if (WHITE_SPACE.test(text)) return "noSpaces";
  return null;
}

/** The translation key of a problem's short reason. */
export const problemKey = (problem: FieldProblem): string => `ob.${problem}`;
