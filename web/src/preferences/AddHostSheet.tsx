import { useRef, useState } from "react";
import { Button, Field, Spinner } from "../kit";
import { targetOf, testHost } from "../shared/commands";
import type { HostRecord } from "../shared/config";
import { reasonText, type ConnectionReason } from "../shared/connection";
import { folderProblem, problemKey, targetPartProblem, type FieldProblem } from "../shared/hostFields";
import { nameTaken, type ManualHostValues } from "./hosts";
import { Sheet } from "./layout";

type SheetTest = "idle" | "testing" | "ok" | "fail";

export interface AddHostSheetProps {
  existing: readonly HostRecord[];
  defaultFolder: string;
  onClose: () => void;
  onSave: (values: ManualHostValues) => void;
}

/** A host entered by hand: name, user, address and folder, with an optional connection test first. */
export function AddHostSheet({ existing, defaultFolder, onClose, onSave }: AddHostSheetProps) {
  const t = window.t;
  const [name, setName] = useState("");
  const [user, setUser] = useState("");
  const [address, setAddress] = useState("");
  const [folder, setFolder] = useState(defaultFolder || "/tmp/tarnwick");
  const [test, setTest] = useState<SheetTest>("idle");
  const [failure, setFailure] = useState<ConnectionReason | null>(null);
  // Each edit of the user or the address starts a new round: a reply for the target before it is dropped,
  // so neither the verdict shown nor the `online` flag saved can belong to an address that was never tested.
  const round = useRef(0);
  const editTarget = (apply: () => void) => {
    round.current += 1;
    apply();
    setTest("idle");
    setFailure(null);
  };

  const taken = name.trim() !== "" && nameTaken(name, existing);
  const userProblem = targetPartProblem(user);
  const addressProblem = targetPartProblem(address);
  const folderIssue = folderProblem(folder);
  const reason = (problem: FieldProblem | null) => (problem ? t(problemKey(problem)) : undefined);
  const valid =
    name.trim() !== "" &&
    user.trim() !== "" &&
    address.trim() !== "" &&
    !taken &&
    !userProblem &&
    !addressProblem &&
    !folderIssue;

  const runTest = async () => {
    const host = address.trim();
    if (host === "" || test === "testing") return;
    const mine = ++round.current;
    setTest("testing");
    let outcome: { ok: boolean; reason: ConnectionReason | null };
    try {
      outcome = await testHost(targetOf({ user, address: host, manual: true }));
    } catch {
      outcome = { ok: false, reason: "local" };
    }
    if (mine !== round.current) return;
    setFailure(outcome.reason);
    setTest(outcome.ok ? "ok" : "fail");
  };

  const save = () => {
    if (!valid) return;
    onSave({
      name: name.trim(),
      user: user.trim(),
      address: address.trim(),
      folder: folder.trim() || "/tmp/tarnwick",
      online: test !== "fail",
    });
  };

  const footer = (
    <>
      <Button variant="ghost" size="sm" onClick={onClose}>
        {t("prefs.cancel")}
      </Button>
      <Button size="sm" disabled={!valid} onClick={save}>
        {test === "fail" ? t("ob.addAnyway") : t("ob.addHostBtn")}
      </Button>
    </>
  );

  return (
    <Sheet title={t("ob.addHostTitle")} onClose={onClose} footer={footer} width={460}>
      <div
        className="pf-form"
        onKeyDown={(event) => {
          // Enter on a button is that button's own click ("Test connection" tests); only in a field it saves.
          if (event.target instanceof HTMLButtonElement) return;
          if (event.key === "Enter" && valid) {
            event.preventDefault();
            save();
          }
        }}
      >
        <Field
          label={t("field.name")}
          value={name}
          placeholder="prod-box"
          invalid={taken}
          help={taken ? t("prefs.nameTaken") : undefined}
          onChange={(event) => setName(event.target.value)}
          inputProps={{ spellCheck: false }}
        />
        <div className="pf-form__pair">
          <Field
            mono
            label={t("field.user")}
            value={user}
            placeholder="dev"
            invalid={userProblem !== null}
            help={reason(userProblem)}
            style={{ flex: 1 }}
            onChange={(event) => {
              const value = event.target.value;
              editTarget(() => setUser(value));
            }}
            inputProps={{ spellCheck: false, autoCapitalize: "off" }}
          />
          <Field
            mono
            label={t("field.address")}
            value={address}
            placeholder={t("prefs.addressExample")}
            invalid={addressProblem !== null}
            help={reason(addressProblem)}
            style={{ flex: 2 }}
            onChange={(event) => {
              const value = event.target.value;
              editTarget(() => setAddress(value));
            }}
            inputProps={{ spellCheck: false, autoCapitalize: "off" }}
          />
        </div>
        <Field
          mono
          label={t("field.remoteFolder")}
          value={folder}
          invalid={folderIssue !== null}
          help={reason(folderIssue)}
          onChange={(event) => setFolder(event.target.value)}
          inputProps={{ spellCheck: false }}
        />
        <div className="pf-form__test">
          <Button
            variant="secondary"
            size="sm"
            disabled={address.trim() === "" || test === "testing" || userProblem !== null || addressProblem !== null}
            onClick={() => void runTest()}
          >
            {test === "testing" ? (
              <>
                <Spinner size={11} /> {t("ob.testing")}
              </>
            ) : (
              t("ob.testConnection")
            )}
          </Button>
          {test === "ok" && <span className="tw-fg-success">{t("ob.reachable")}</span>}
          {test === "fail" && (
            <span className="tw-fg-danger">{failure ? reasonText(failure) : t("ob.couldntConnect")}</span>
          )}
          {test === "idle" && <span className="tw-fg-tertiary">{t("prefs.optionalCheck")}</span>}
        </div>
        <div className="pf-form__as tw-fg-tertiary">
          {t("prefs.connectsAs", { target: "\u0000" }).split("\u0000").map((part, i) =>
            i === 0 ? (
              <span key={i}>{part}</span>
            ) : (
              <span key={i}>
                <span className="tw-mono tw-fg-secondary">
                  {user.trim() || "user"}@{address.trim() || "address"}
                </span>
                {part}
              </span>
            ),
          )}
        </div>
      </div>
    </Sheet>
  );
}
