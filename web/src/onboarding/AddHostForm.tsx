import { useRef, useState, type KeyboardEvent } from "react";
import { Button, Field, Icon, Spinner } from "../kit";
import { useSyncPopoverHeight } from "../popover/syncHeight";
import { targetOf, testHost } from "../shared/commands";
import { DEFAULT_FOLDER } from "../shared/folders";
import { folderProblem, problemKey, targetPartProblem, type AddedValues, type FieldProblem, type TestState } from "./flow";

export interface AddHostFormProps {
  emptyConfig: boolean;
  onAdd: (values: AddedValues) => void;
  onSkip: () => void;
}

/** A host entered by hand: name, user, address and folder, with an optional connection test. */
export function AddHostForm({ emptyConfig, onAdd, onSkip }: AddHostFormProps) {
  useSyncPopoverHeight();
  const t = window.t;
  const [name, setName] = useState("");
  const [user, setUser] = useState("");
  const [address, setAddress] = useState("");
  const [folder, setFolder] = useState(DEFAULT_FOLDER);
  const [test, setTest] = useState<TestState>("idle");
  // Bumped by every new test and every edit of the target, so a reply about an older target is dropped.
  const run = useRef(0);

  const userProblem = targetPartProblem(user);
  const addressProblem = targetPartProblem(address);
  const folderIssue = folderProblem(folder);
  const filled = name.trim() !== "" && user.trim() !== "" && address.trim() !== "";
  const valid = filled && !userProblem && !addressProblem && !folderIssue;
  const canTest = address.trim() !== "" && test !== "testing" && !userProblem && !addressProblem;

  const editTarget = (set: (value: string) => void) => (value: string) => {
    set(value);
    run.current += 1;
    setTest("idle");
  };

  const runTest = () => {
    if (!canTest) return;
    const mine = ++run.current;
    setTest("testing");
    testHost(targetOf({ user, address, manual: true }))
      .then(({ ok }) => ok)
      .catch(() => false)
      .then((ok) => {
        if (run.current === mine) setTest(ok ? "ok" : "fail");
      });
  };

  const add = () => {
    if (!valid) return;
    onAdd({
      name: name.trim(),
      user: user.trim(),
      address: address.trim(),
      folder: folder.trim() || DEFAULT_FOLDER,
      online: test !== "fail",
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    // A button takes Enter as its own click.
    if (event.target instanceof HTMLButtonElement) return;
    if (!valid) return;
    event.preventDefault();
    add();
  };

  const reason = (problem: FieldProblem | null) => (problem ? t(problemKey(problem)) : undefined);

  return (
    <div className="ob-form" onKeyDown={onKeyDown}>
      {emptyConfig && (
        <div className="ob-notice">
          <span className="ob-notice__tile">
            <Icon name="server" size={15} />
          </span>
          <span className="ob-notice__text">
            <span className="ob-notice__title">{t("ob.noHostsInConfig")}</span>
            <span className="ob-notice__body">{t("ob.addByHand")}</span>
          </span>
        </div>
      )}
      <Field
        label={t("field.name")}
        placeholder="prod-box"
        value={name}
        onChange={(e) => setName(e.target.value)}
        inputProps={{ spellCheck: false, autoComplete: "off" }}
      />
      <div className="ob-form__row">
        <Field
          className="ob-form__user"
          label={t("field.user")}
          mono
          placeholder="dev"
          value={user}
          invalid={userProblem !== null}
          help={reason(userProblem)}
          onChange={(e) => editTarget(setUser)(e.target.value)}
          inputProps={{ spellCheck: false, autoComplete: "off", autoCapitalize: "off" }}
        />
        <Field
          className="ob-form__address"
          label={t("field.address")}
          mono
          placeholder="10.4.0.12"
          value={address}
          invalid={addressProblem !== null}
          help={reason(addressProblem)}
          onChange={(e) => editTarget(setAddress)(e.target.value)}
          inputProps={{ spellCheck: false, autoComplete: "off", autoCapitalize: "off" }}
        />
      </div>
      <Field
        label={t("field.remoteFolder")}
        mono
        value={folder}
        invalid={folderIssue !== null}
        help={reason(folderIssue)}
        onChange={(e) => setFolder(e.target.value)}
        inputProps={{ spellCheck: false, autoComplete: "off", autoCapitalize: "off" }}
      />
      <div className="ob-form__test">
        <Button variant="secondary" size="sm" disabled={!canTest} onClick={runTest}>
          {test === "testing" ? (
            <>
              <Spinner size={12} />
              {t("ob.testing")}
            </>
          ) : (
            t("ob.testConnection")
          )}
        </Button>
        {test === "ok" && (
          <span className="ob-form__result tw-fg-success">
            <Icon name="check" size={13} stroke={2.4} />
            {t("ob.reachable")}
          </span>
        )}
        {test === "fail" && (
          <span className="ob-form__result tw-fg-danger">
            <Icon name="x" size={13} stroke={2.4} />
            {t("ob.couldntConnect")}
          </span>
        )}
        {test === "idle" && <span className="ob-form__result tw-fg-tertiary">{t("ob.optional")}</span>}
      </div>
      <Button size="lg" block disabled={!valid} icon={<Icon name="plus" size={15} stroke={2.4} />} onClick={add}>
        {test === "fail" ? t("ob.addAnyway") : t("ob.addHostBtn")}
      </Button>
      <Button variant="ghost" size="sm" block onClick={onSkip}>
        {t("ob.skipChooseLater")}
      </Button>
    </div>
  );
}
