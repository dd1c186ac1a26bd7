import { useState } from "react";
import { Button, Field, Spinner } from "../kit";
import { invoke, isApp } from "../shared/bridge";
import type { HostRecord } from "../shared/config";
import { DemoBackend } from "../shared/demo";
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
    setTest("testing");
    const login = user.trim();
    let ok = false;
    try {
      const reply = isApp()
        ? await invoke("test_host", { target: login ? `${login}@${host}` : host })
        : await DemoBackend.testHost({ address: host });
      ok = (reply as { ok?: unknown } | null)?.ok === true;
    } catch {
      ok = false;
    }
    setTest(ok ? "ok" : "fail");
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
    <Sheet title={t("ob.addHostTitle")} onClose={onClose} footer={footer}>
      <div
        className="pf-form"
        onKeyDown={(event) => {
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
              setUser(event.target.value);
              setTest("idle");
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
              setAddress(event.target.value);
              setTest("idle");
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
          {test === "fail" && <span className="tw-fg-danger">{t("ob.couldntConnect")}</span>}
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
