// What a page shows when rendering it fails: a card that says so and what went wrong, never an empty window.
// The failure also goes to the program's log, where a report about it can be found again.

import { Component, type ErrorInfo, type ReactNode } from "react";
import { injectStyle, tr } from "../kit/style";
import { pageError } from "./commands";
import { Icon } from "./icons";

const CSS = `
.tw-render-error {
  box-sizing: border-box; display: flex; flex-direction: column; gap: 8px; padding: 16px;
  max-width: 100%; margin: 0 auto; font-family: var(--font-system); color: var(--label);
  background: var(--surface-popover, #fff); border-radius: var(--radius-xl, 12px);
  box-shadow: inset 0 0 0 1px var(--danger, #ff3b30);
}
.tw-render-error__head { display: flex; align-items: center; gap: 8px; font-size: 13px; font-weight: 600; }
.tw-render-error__head svg { color: var(--danger, #ff3b30); flex: none; }
.tw-render-error__what {
  margin: 0; font-family: var(--font-mono); font-size: 11.5px; line-height: 1.45; white-space: pre-wrap;
  overflow-wrap: anywhere; max-height: 160px; overflow: auto; color: var(--label-secondary);
}
.tw-render-error__hint { font-size: 11.5px; color: var(--label-tertiary); }
`;

// Enough to recognise the failure; a thrown value can be anything, even an object that refuses to become text.
const MESSAGE_LIMIT = 2000;

export function describeFailure(error: unknown): string {
  let text: string;
  try {
    text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  } catch {
    text = Object.prototype.toString.call(error);
  }
  return text.length > MESSAGE_LIMIT ? `${text.slice(0, MESSAGE_LIMIT)}…` : text;
}

export interface RenderGuardProps {
  /** The page's name in the log line: "popover", "preferences" or "hud". */
  page: string;
  /** Runs once the card is on the page (the popover fits its window to it). */
  onFailureShown?: () => void;
  children: ReactNode;
}

export class RenderGuard extends Component<RenderGuardProps, { failure: string | null }> {
  state = { failure: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    return { failure: describeFailure(error) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    // The innermost component names where it broke; the rest of the stack says little more.
    const where = info.componentStack?.trim().split("\n")[0]?.trim();
    pageError(this.props.page, where ? `${describeFailure(error)} (${where})` : describeFailure(error));
  }

  componentDidMount() {
    if (this.state.failure !== null) this.props.onFailureShown?.();
  }

  componentDidUpdate(_props: RenderGuardProps, previous: { failure: string | null }) {
    if (previous.failure === null && this.state.failure !== null) this.props.onFailureShown?.();
  }

  render() {
    if (this.state.failure === null) return this.props.children;
    injectStyle("tw-render-error", CSS);
    return (
      <div className="tw-render-error" role="alert" data-render-error="">
        <div className="tw-render-error__head">
          <Icon name="alert-triangle" size={16} />
          <span>{tr("page.renderFailed")}</span>
        </div>
        <p className="tw-render-error__what">{this.state.failure}</p>
        <span className="tw-render-error__hint">{tr("page.renderFailedHint")}</span>
      </div>
    );
  }
}
