import { useEffect, useRef, useState, type ReactNode } from "react";
import { Field } from "../kit";
import { folderProblem, problemKey } from "../shared/hostFields";

export interface FolderFieldProps {
  /** The stored folder. */
  value: string;
  placeholder?: string;
  label?: ReactNode;
  ariaLabel: string;
  className?: string;
  /** Receives each edit the native side would accept, trimmed; a refused one is shown, never stored. */
  onCommit: (folder: string) => void;
  /**
   * Puts back the folder the field showed when the user entered it, once the text stops being acceptable.
   * Defaults to `onCommit`.
   */
  onRestore?: (folder: string) => void;
  /** A new number focuses the field: "Change folder" sent the user here. */
  focusRound?: number;
}

/**
 * A remote folder field checked with the same rule as the native guard, so no folder is stored that would make
 * every beam fail. Every acceptable edit is stored at once. While the text is refused, the folder the field held
 * when the user entered it is stored instead (never a prefix that happened to pass on the way, such as "/tmp/nu"
 * of "/tmp/nu beams/"); when the user leaves the field (the focus goes, Escape), the field shows that folder
 * again and says that it stays, so what the field shows is always what beams use.
 */
export function FolderField({
  value,
  placeholder,
  label,
  ariaLabel,
  className,
  onCommit,
  onRestore = onCommit,
  focusRound = 0,
}: FolderFieldProps) {
  const t = window.t;
  const [draft, setDraft] = useState(value);
  // The refused text the field gave up on leaving, and the folder that stayed; shown until the next edit.
  const [kept, setKept] = useState<{ typed: string; folder: string } | null>(null);
  const committed = useRef(value);
  // The stored folder when the user entered the field: what stays in force if they leave it refused.
  const entry = useRef(value);
  const box = useRef<HTMLDivElement>(null);

  // A change made elsewhere (another window, "Use default") replaces the draft; our own commits do not.
  useEffect(() => {
    if (value !== committed.current) {
      committed.current = value;
      entry.current = value;
      setDraft(value);
      setKept(null);
    }
  }, [value]);

  useEffect(() => {
    if (focusRound <= 0) return;
    const input = box.current?.querySelector("input");
    input?.focus();
    input?.select();
  }, [focusRound]);

  const leave = () => {
    if (folderProblem(draft) === null) return;
    setKept({ typed: draft, folder: entry.current });
    setDraft(entry.current);
  };

  const problem = folderProblem(draft);
  const help = problem
    ? t(problemKey(problem))
    : kept
      ? t("prefs.folderKept", { typed: kept.typed, folder: kept.folder || placeholder || "" })
      : undefined;
  return (
    <div ref={box} className={className}>
      <Field
        mono
        label={label}
        value={draft}
        placeholder={placeholder}
        invalid={problem !== null || kept !== null}
        help={help}
        onChange={(event) => {
          const text = event.target.value;
          setDraft(text);
          setKept(null);
          if (folderProblem(text) === null) {
            committed.current = text.trim();
            onCommit(text.trim());
          } else if (committed.current !== entry.current) {
            committed.current = entry.current;
            onRestore(entry.current);
          }
        }}
        inputProps={{
          "aria-label": ariaLabel,
          spellCheck: false,
          onFocus: () => {
            if (folderProblem(draft) === null) entry.current = committed.current;
          },
          onBlur: leave,
          onKeyDown: (event) => {
            if (event.key === "Escape") leave();
          },
        }}
      />
    </div>
  );
}
