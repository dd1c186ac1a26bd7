// The hook through which components read and change the configuration document.

import { useCallback, useEffect, useState } from "react";
import {
  canonicalJson,
  CONFIG_EVENT_NAME,
  ConfigStore,
  readDocument,
  releaseHeld,
  type ConfigChange,
  type ConfigDocument,
} from "./config";
import "./i18n";

export function useConfig(): [ConfigDocument, (change: ConfigChange) => void] {
  const [doc, setDoc] = useState<ConfigDocument>(() => ConfigStore.load());

  useEffect(() => {
    const onConfig = (event: Event) => setDoc(readDocument((event as CustomEvent).detail));
    const onStorage = (event: StorageEvent) => {
      if (event.key !== ConfigStore.KEY) return;
      // Another page's write went through, so local storage holds the newest document again.
      if (event.newValue !== null) releaseHeld();
      setDoc(ConfigStore.load());
    };
    window.addEventListener(CONFIG_EVENT_NAME, onConfig);
    window.addEventListener("storage", onStorage);
    // A page that wrote between the first render and now told no one here; catch up with its document.
    const now = ConfigStore.load();
    setDoc((shown) => (canonicalJson(shown) === canonicalJson(now) ? shown : now));
    return () => {
      window.removeEventListener(CONFIG_EVENT_NAME, onConfig);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  // A change is made to the stored document as it is now, not to the one this page last rendered: another
  // page's write is in local storage before its "storage" event reaches this page (and a write made in this
  // page's window outside this hook sends none here), so building on the rendered copy would write such a
  // change away. Two updates issued before React re-renders build on each other for the same reason.
  const update = useCallback((change: ConfigChange) => {
    const current = ConfigStore.load();
    const next = typeof change === "function" ? change(current) : { ...current, ...change };
    setDoc(next);
    ConfigStore.save(next);
  }, []);

  return [doc, update];
}
