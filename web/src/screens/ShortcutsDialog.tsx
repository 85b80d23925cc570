// The list of keyboard shortcuts, in the common dialog frame.
import { ModalShell } from "../ui/ModalShell";
import { shortcutGroups } from "./shortcutList";

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  return (
    <ModalShell
      title="Keyboard shortcuts"
      subtitle="All shortcuts available in Tavelorn, grouped by where they work."
      onClose={onClose}
    >
      {shortcutGroups.map((group) => (
        <section key={group.title} className="about-section" aria-label={group.title}>
          <h3>{group.title}</h3>
          {group.items.map(([description, keys], index) => (
            <div key={index} className="settings-row">
              <span>{description}</span>
              <kbd>{keys}</kbd>
            </div>
          ))}
        </section>
      ))}
    </ModalShell>
  );
}
