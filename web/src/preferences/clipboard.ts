// Copy buttons: the text goes to the system clipboard, and the button says so only once it is there.

import { useCallback, useEffect, useRef, useState } from "react";
import { writeClipboard } from "../shared/clipboard";

/**
 * A mark that shows for `ms` after a successful copy: `copy(text, key)` writes the text and, when the write
 * succeeded, sets the mark to `key` (a later copy takes the mark over). A failed write shows nothing.
 */
export function useCopyMark<K>(ms: number): [K | null, (text: string, key: K) => Promise<boolean>] {
  const [mark, setMark] = useState<K | null>(null);
  const timer = useRef<number | undefined>(undefined);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      window.clearTimeout(timer.current);
    };
  }, []);

  const copy = useCallback(
    async (text: string, key: K) => {
      const ok = await writeClipboard(text);
      if (!ok || !live.current) return ok;
      window.clearTimeout(timer.current);
      setMark(() => key);
      timer.current = window.setTimeout(() => setMark(null), ms);
      return ok;
    },
    [ms],
  );
  return [mark, copy];
}
