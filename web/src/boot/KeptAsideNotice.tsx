// Shown over the workbench when the start could not use part of the profile and went on with a new one:
// what happened, why, where the old file is now, and what of it is lost to the student.
import type { KeptAsideEntry } from "../base/nativeRecords";
import { ModalShell } from "../ui/ModalShell";

export const keptAsideTitle = "Tavelorn started with a new offline cache";

function Entry({ entry }: { entry: KeptAsideEntry }) {
  const database = entry.kind === "database";
  return (
    <section className="about-section">
      <p className="notice error">
        {database
          ? `The offline cache could not be read: ${entry.reason}`
          : `The profile folder ${entry.path} could not be used: ${entry.reason}`}
      </p>
      <p className="about-note">
        {database
          ? "The damaged file was kept aside, unchanged, and a new, empty offline cache took its place. The damaged file is now:"
          : "What stood in its place was kept aside, unchanged, and a new profile folder was made. It is now:"}
      </p>
      <p className="about-notes about-notes-text">{entry.keptAs}</p>
      {database ? (
        <p className="about-note">
          Hand-ins and workspace saves that were waiting in it cannot be sent. Hand those assignments in again.
        </p>
      ) : null}
    </section>
  );
}

export function KeptAsideNotice({ entries, onClose }: { entries: KeptAsideEntry[]; onClose: () => void }) {
  return (
    <ModalShell
      title={keptAsideTitle}
      onClose={onClose}
      footer={
        <button type="button" className="primary-button" onClick={onClose}>
          OK
        </button>
      }
    >
      {entries.map((entry) => (
        <Entry key={entry.keptAs} entry={entry} />
      ))}
    </ModalShell>
  );
}
