// The hook through which components read and change the configuration document.

import { useCallback, useEffect, useRef, useState } from "react";
import {
  CONFIG_EVENT_NAME,
  ConfigStore,
  mergeDocument,
  releaseHeld,
  type ConfigChange,
  type ConfigDocument,
} from "./config";
import "./i18n";

export function useConfig(): [ConfigDocument, (change: ConfigChange) => void] {
  const [doc, setDoc] = useState<ConfigDocument>(() => ConfigStore.load());
  // The latest document, kept outside render state so that two updates issued before React re-renders
  // build on each other instead of both starting from the same stale document.
  const latest = useRef(doc);

  useEffect(() => {
    const adopt = (next: ConfigDocument) => {
      latest.current = next;
      setDoc(next);
    };
    const onConfig = (event: Event) => adopt(mergeDocument((event as CustomEvent).detail));
    const onStorage = (event: StorageEvent) => {
      if (event.key !== ConfigStore.KEY) return;
      // Another page's write went through, so local storage holds the newest document again.
      if (event.newValue !== null) releaseHeld();
      adopt(ConfigStore.load());
    };
    window.addEventListener(CONFIG_EVENT_NAME, onConfig);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(CONFIG_EVENT_NAME, onConfig);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  const update = useCallback((change: ConfigChange) => {
    const next = typeof change === "function" ? change(latest.current) : { ...latest.current, ...change };
    latest.current = next;
    setDoc(next);
    ConfigStore.save(next);
  }, []);

  return [doc, update];
}
