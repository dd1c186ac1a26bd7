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
  /** A new number focuses the field: "Change folder" sent the user here. */
  focusRound?: number;
}

/**
 * A remote folder field checked with the same rule as the native guard, so no folder is stored that would make
 * every beam fail: what the user types stays in the field with the reason beside it until it is acceptable.
 */
export function FolderField({ value, placeholder, label, ariaLabel, className, onCommit, focusRound = 0 }: FolderFieldProps) {
  const t = window.t;
  const [draft, setDraft] = useState(value);
  const committed = useRef(value);
  const box = useRef<HTMLDivElement>(null);

  // A change made elsewhere (another window, "Use default") replaces the draft; our own commits do not.
  useEffect(() => {
    if (value !== committed.current) {
      committed.current = value;
      setDraft(value);
    }
  }, [value]);

  useEffect(() => {
    if (focusRound <= 0) return;
    const input = box.current?.querySelector("input");
    input?.focus();
    input?.select();
  }, [focusRound]);

  const problem = folderProblem(draft);
  return (
    <div ref={box} className={className}>
      <Field
        mono
        label={label}
        value={draft}
        placeholder={placeholder}
        invalid={problem !== null}
        help={problem ? t(problemKey(problem)) : undefined}
        onChange={(event) => {
          const text = event.target.value;
          setDraft(text);
          if (folderProblem(text) !== null) return;
          committed.current = text.trim();
          onCommit(text.trim());
        }}
        inputProps={{ "aria-label": ariaLabel, spellCheck: false }}
      />
    </div>
  );
}
