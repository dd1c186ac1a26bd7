import { afterEach, describe, expect, it } from "vitest";
import { beamErrorCode, beamErrorRow, beamErrors } from "../../src/shared/beamErrors";
import { applyLanguage, t } from "../../src/shared/i18n";

const host = { name: "prod" };

afterEach(() => {
  applyLanguage("en");
  window.t = t;
});

describe("beamErrors", () => {
  it.each([
    {
      code: "timeout",
      icon: "x",
      title: "Couldn’t reach prod.",
      detail: "The SSH connection failed.",
      hint: undefined,
      recover: ["retry", "diag", "switch"],
    },
    {
      code: "auth",
      icon: "lock",
      title: "prod refused the key.",
      detail: "Permission denied (publickey)",
      hint: "Add your key with ssh-add, then beam again.",
      recover: ["retry", "diag"],
    },
    {
      code: "perm",
      icon: "folder",
      title: "Remote folder isn’t writable.",
      detail: "mkdir /srv/shots: permission denied",
      hint: "Pick another folder in Preferences.",
      recover: ["retry", "diag", "folder"],
    },
    {
      code: "invalid",
      icon: "alert-triangle",
      title: "Host address or folder isn’t valid.",
      detail: "Nothing was sent to prod.",
      hint: "Check the host’s address and remote folder in Preferences.",
      recover: ["folder", "switch"],
    },
    {
      code: "local",
      icon: "alert-triangle",
      title: "Problem on this computer.",
      detail: "The clipboard or local disk failed, not prod.",
      hint: "Copy the screenshot again or free some disk space, then try again.",
      recover: ["retry"],
    },
    {
      code: "noimage",
      icon: "clipboard",
      title: "No screenshot on the clipboard.",
      detail: "Nothing was sent to prod.",
      hint: "Copy a screenshot, then try again.",
      recover: ["retry"],
    },
    // The finer codes a failed beam carries for causes with words of their own.
    {
      code: "nossh",
      icon: "alert-triangle",
      title: "ssh isn’t installed on this computer.",
      detail: "Nothing was sent to prod.",
      hint: "Install the OpenSSH client (openssh-client), then try again.",
      recover: ["retry"],
    },
    {
      code: "newhost",
      icon: "lock",
      title: "prod isn’t known yet.",
      detail: "Its host key isn’t in known_hosts.",
      hint: "Connect once with ssh prod and accept its key, then try again.",
      recover: ["terminal", "retry"],
    },
    {
      code: "hostkey",
      icon: "alert-triangle",
      title: "prod’s host key has changed.",
      detail: "It doesn’t match the key in known_hosts.",
      hint: "Unless the host was reinstalled, someone may be intercepting the connection.",
      recover: ["diag"],
    },
    {
      code: "diskfull",
      icon: "folder",
      title: "prod’s disk is full.",
      detail: "No space left for /srv/shots.",
      hint: "Free some space on the host, or clean up old screenshots in Preferences.",
      recover: ["retry", "folder"],
    },
  ])("$code", ({ code, icon, title, detail, hint, recover }) => {
    const row = beamErrorRow(code);
    expect(row).toBe(beamErrors[code as keyof typeof beamErrors]);
    expect(row.icon).toBe(icon);
    expect(row.title(host)).toBe(title);
    expect(row.detail(host, "/srv/shots")).toBe(detail);
    expect(row.hint?.(host)).toBe(hint);
    expect(row.recover).toEqual(recover);
  });

  it.each(["update", "", "TIMEOUT", "toString", "__proto__", undefined, null, 7, { code: "auth" }])(
    "reads %j as a time-out",
    (code) => {
      expect(beamErrorCode(code)).toBe("timeout");
      expect(beamErrorRow(code)).toBe(beamErrors.timeout);
    },
  );

  it("counts a missing host name and folder as empty text", () => {
    expect(beamErrors.timeout.title({})).toBe("Couldn’t reach .");
    expect(beamErrors.auth.title(null)).toBe(" refused the key.");
    expect(beamErrors.perm.detail(host)).toBe("mkdir : permission denied");
  });

  it("speaks the current language", () => {
    applyLanguage("de");
    expect(beamErrors.timeout.title(host)).toBe("prod ist nicht erreichbar.");
    expect(beamErrors.invalid.title()).toBe("Host-Adresse oder Ordner ist ungültig.");
  });

  it("returns the bare keys on a page without translations", () => {
    (window as { t?: unknown }).t = undefined;
    expect(beamErrors.perm.title()).toBe("err.perm.title");
    expect(beamErrors.perm.detail(host, "/x")).toBe("err.perm.detail");
    expect(beamErrors.auth.hint?.()).toBe("err.auth.hint");
  });
});
