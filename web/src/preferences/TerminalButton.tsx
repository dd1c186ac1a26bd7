import { useState } from "react";
import { Button } from "../kit";
import { openTerminal } from "../shared/commands";
import { Icon } from "../shared/icons";

/**
 * "Open in Terminal" for one host. The native side tries the desktop's terminals in turn; when it finds none
 * the button says so under itself instead of failing without a word.
 */
export function TerminalButton({ target }: { target: string }) {
  const t = window.t;
  const [missing, setMissing] = useState(false);
  const open = () => {
    setMissing(false);
    openTerminal(target).catch((error) => setMissing(error === "noTerminal"));
  };
  return (
    <>
      <Button variant="ghost" size="sm" icon={<Icon name="terminal" size={12} />} onClick={open}>
        {t("prefs.openTerminal")}
      </Button>
      {missing && (
        <span role="alert" data-terminal-missing="" className="tw-fg-danger" style={{ fontSize: 11, flexBasis: "100%" }}>
          {t("prefs.noTerminal")}
        </span>
      )}
    </>
  );
}
