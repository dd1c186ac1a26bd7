import type { HTMLAttributes } from "react";
import { cx, injectStyle } from "./style";

// One line that names a host inside a translated sentence ("Beaming to {host}…", "{host} refused the key.").
// When the line is too narrow only the host name is shortened: the words around it, the verb above all,
// always show. The sentence is a flex row of three parts; only the name may shrink, with an ellipsis.
const CSS = `
.tw-hostphrase { display: flex; min-width: 0; max-width: 100%; white-space: pre; }
.tw-hostphrase__fixed { flex-shrink: 0; }
.tw-hostphrase__host { flex-shrink: 1; min-width: 1.5em; overflow: hidden; text-overflow: ellipsis; }
`;

const MARK = "\u0000";

export interface HostPhraseProps extends HTMLAttributes<HTMLSpanElement> {
  /** The translation with the host's place kept: `t(key, { host: HostPhrase.MARK })`. */
  template: string;
  host: string;
}

/** A translated sentence whose host name, and only that, gives way when space runs out. */
export function HostPhrase({ template, host, className, ...rest }: HostPhraseProps) {
  injectStyle("tw-hostphrase", CSS);
  const at = template.indexOf(MARK);
  if (at < 0) {
    return (
      <span className={cx("tw-hostphrase", className)} {...rest}>
        <span className="tw-hostphrase__host">{template}</span>
      </span>
    );
  }
  const before = template.slice(0, at);
  const after = template.slice(at + MARK.length).split(MARK).join(host);
  return (
    <span className={cx("tw-hostphrase", className)} title={host} {...rest}>
      {before && <span className="tw-hostphrase__fixed">{before}</span>}
      <span className="tw-hostphrase__host">{host}</span>
      {after && <span className="tw-hostphrase__fixed">{after}</span>}
    </span>
  );
}

HostPhrase.MARK = MARK;
