import { useEffect, useRef } from "react";
import { Icon } from "../shared/icons";
import { Spinner } from "./Spinner";
import { tr } from "./style";

/** The closing hint in the page's language; English where the page has no translations. */
function escHint(): string {
  const text = tr("common.escClose");
  return text === "common.escClose" ? "Esc to close" : text;
}

export interface ImagePreviewProps {
  /** An image URL, "loading" while it is fetched, or empty when there is none. */
  src?: string | null;
  caption?: string;
  onClose: () => void;
  radius?: number;
}

/** A full-size image over its positioned container; Escape, a click beside the image or the x closes it. */
export function ImagePreview({ src, caption, onClose, radius = 0 }: ImagePreviewProps) {
  const closeButton = useRef<HTMLButtonElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    // Caught before anything else on the page: the popover would otherwise take Escape as "hide".
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      close.current();
    };
    window.addEventListener("keydown", onKey, true);
    // The opening click is still being handled; focus moves once it is over.
    const focus = window.setTimeout(() => closeButton.current?.focus(), 0);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.clearTimeout(focus);
    };
  }, []);

  let content;
  if (src === "loading") {
    content = <Spinner size={20} />;
  } else if (src) {
    content = (
      <img
        src={src}
        alt="Preview"
        onClick={(event) => event.stopPropagation()}
        style={{
          display: "block",
          maxWidth: "100%",
          maxHeight: "100%",
          objectFit: "contain",
          borderRadius: 8,
          boxShadow: "0 10px 34px rgba(0, 0, 0, 0.45)",
        }}
      />
    );
  } else {
    content = <span style={{ color: "rgba(255, 255, 255, 0.85)", fontSize: 12 }}>Couldn’t load preview</span>;
  }

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="Image preview"
      onClick={() => close.current()}
      style={{
        position: "absolute",
        inset: 0,
        zIndex: 60,
        boxSizing: "border-box",
        padding: 16,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        background: "rgba(0, 0, 0, 0.62)",
        borderRadius: radius,
      }}
    >
      {content}
      <button
        ref={closeButton}
        type="button"
        aria-label="Close preview"
        title="Close"
        onClick={(event) => {
          event.stopPropagation();
          close.current();
        }}
        style={{
          position: "absolute",
          top: 8,
          right: 8,
          width: 26,
          height: 26,
          padding: 0,
          border: 0,
          borderRadius: "50%",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          background: "rgba(0, 0, 0, 0.5)",
          color: "#ffffff",
          cursor: "pointer",
        }}
      >
        <Icon name="x" size={15} stroke={2.3} />
      </button>
      <div
        style={{
          position: "absolute",
          left: 0,
          right: 0,
          bottom: 10,
          textAlign: "center",
          fontFamily: "var(--font-mono)",
          fontSize: 10.5,
          color: "rgba(255, 255, 255, 0.8)",
        }}
      >
        {caption ? `${caption} · ` : ""}
        {escHint()}
      </div>
    </div>
  );
}
