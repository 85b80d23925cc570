// The About dialog: which version runs on which system with which Python and Java, an update check as it
// opens with install and restart on request, and a short report to copy for whoever gives support.
import { useEffect, useState } from "react";
import type { ToolchainInfo } from "../base/nativeRecords";
import { readPlatformInfo, type PlatformInfo } from "../services/installRecord";
import { checkForUpdate, installUpdate, restartApp, updateStatusLine, type UpdateState } from "../services/updateFlow";
import { BrandMark } from "../ui/BrandMark";
import { CheckIcon, RefreshIcon } from "../ui/icons";
import { ModalShell } from "../ui/ModalShell";
import { serviceDomain, systemName, useCopied, useStillMounted } from "./common";

export interface DialogProps {
  toolchain: ToolchainInfo | null;
  onClose: () => void;
}

export function aboutSystemText(platform: PlatformInfo): string {
  return `${systemName(platform.platform)} ${platform.osVersion} (${platform.arch})`;
}

/** The four lines for support, or nothing before the platform is known. */
export function supportReport(platform: PlatformInfo | null, toolchain: ToolchainInfo | null): string {
  if (!platform) return "";
  return [
    `Tavelorn Desktop ${platform.version}`,
    aboutSystemText(platform),
    `Python: ${toolchain?.python_version ?? "not found"}`,
    `Java: ${toolchain?.java_version ?? "not found"}`,
  ].join("\n");
}

/** The domain with its last dot-separated part (dot included) apart, for the brand style. */
function splitDomain(domain: string): [string, string] {
  const dot = domain.lastIndexOf(".");
  return dot < 0 ? [domain, ""] : [domain.slice(0, dot), domain.slice(dot)];
}

function ToolPill({ path, version }: { path: string | null | undefined; version: string | null | undefined }) {
  return (
    <span className={`pill ${path ? "is-success" : "is-warning"}`}>
      <span className="dot" aria-hidden="true" />
      {version ?? "Not found"}
    </span>
  );
}

export function AboutDialog({ toolchain, onClose }: DialogProps) {
  const [platform, setPlatform] = useState<PlatformInfo | null>(null);
  // The dialog looks for an update as it opens, so it starts out looking.
  const [update, setUpdate] = useState<UpdateState>({ phase: "checking" });
  const [copied, copy] = useCopied();
  const stillMounted = useStillMounted();
  const domain = serviceDomain();
  const [domainName, domainEnd] = splitDomain(domain);

  useEffect(() => {
    let cancelled = false;
    readPlatformInfo().then(
      (info) => {
        if (!cancelled) setPlatform(info);
      },
      () => undefined,
    );
    void checkForUpdate().then((state) => {
      if (!cancelled) setUpdate(state);
    });
    return () => {
      cancelled = true;
    };
  }, []);

  const follow = (state: UpdateState) => {
    if (stillMounted()) setUpdate(state);
  };
  const checkAgain = () => {
    setUpdate({ phase: "checking" });
    void checkForUpdate().then(follow);
  };
  const install = () => void installUpdate(follow).then(follow);

  const status = updateStatusLine(update);
  const settled = update.phase === "current" || update.phase === "ready";
  const moving = update.phase === "checking" || update.phase === "downloading";

  return (
    <ModalShell title="About Tavelorn" onClose={onClose}>
      <div className="about-identity">
        <BrandMark size={44} />
        <div>
          <h3 className="about-name">
            {domainName}
            {domainEnd ? <span className="brand-gradient">{domainEnd}</span> : null} Desktop
          </h3>
          <p className="about-version">Version {platform?.version ?? "…"}</p>
          <p className="about-tagline">
            A programming editor for learning. Your code runs on this computer, and your work is yours whether or not
            there is a connection.
          </p>
        </div>
      </div>

      <section className="about-section" aria-labelledby="about-updates">
        <h3 id="about-updates">Updates</h3>
        <div className="about-update-line">
          <span className={`pill ${status.tone}`}>
            {settled ? (
              <CheckIcon size={12} />
            ) : (
              <RefreshIcon size={12} {...(moving ? { className: "is-spinning" } : {})} />
            )}
            {status.text}
          </span>
          <span className="about-actions">
            {update.phase === "available" ? (
              <button type="button" className="primary-button" onClick={install}>
                Install update
              </button>
            ) : null}
            {update.phase === "ready" ? (
              <button type="button" className="primary-button" onClick={() => void restartApp().catch(() => undefined)}>
                Restart to finish
              </button>
            ) : null}
            {update.phase === "current" || update.phase === "failed" ? (
              <button type="button" className="ghost-button" onClick={checkAgain}>
                Check again
              </button>
            ) : null}
          </span>
        </div>
        {update.phase === "downloading" && update.percent !== null ? (
          <div
            className="about-progress"
            role="progressbar"
            aria-label={`Downloading ${update.version}`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={update.percent}
          >
            <div className="about-progress-fill" style={{ width: `${update.percent}%` }} />
          </div>
        ) : null}
        {update.phase === "available" && update.notes ? (
          <div className="about-notes">
            <div className="about-notes-label">What changed</div>
            <div className="about-notes-text">{update.notes}</div>
          </div>
        ) : null}
        {update.phase === "ready" ? (
          <p className="about-note">
            The update is installed. Tavelorn restarts when you are ready, so nothing you are in the middle of is
            interrupted.
          </p>
        ) : null}
      </section>

      <section className="about-section" aria-labelledby="about-computer">
        <h3 id="about-computer">This computer</h3>
        <div className="about-rows">
          <div className="about-row">
            <span>System</span>
            <span>{platform ? aboutSystemText(platform) : "…"}</span>
          </div>
          <div className="about-row">
            <span>Python</span>
            <ToolPill path={toolchain?.python} version={toolchain?.python_version} />
          </div>
          <div className="about-row">
            <span>Java</span>
            <ToolPill path={toolchain?.java} version={toolchain?.java_version} />
          </div>
        </div>
        <button
          type="button"
          className="ghost-button about-copy"
          onClick={() => void copy(supportReport(platform, toolchain))}
        >
          {copied ? "Copied" : "Copy details for support"}
        </button>
      </section>

      <section className="about-section" aria-labelledby="about-privacy">
        <h3 id="about-privacy">Privacy</h3>
        <p className="about-note">
          Your code runs on this computer and is not uploaded to be run. Work reaches {domain} only when you sync or
          hand in an assignment.
        </p>
      </section>
    </ModalShell>
  );
}
