// The settings screen's eight sections, built from the values they show. Pure apart from the callbacks
// the rows are given: the screen builds them anew whenever one of those values changes.
import type { ReactNode } from "react";
import type { ToolchainInfo } from "../base/nativeRecords";
import type { InstallStats } from "../services/apiClient";
import type { InstallRecord, PlatformInfo } from "../services/installRecord";
import type { CompletionSettings, EditorSettings, Settings } from "../services/settings";
import type { Theme } from "../services/theme";
import { updateStatusLine, type UpdateState } from "../services/updateFlow";
import { CheckIcon, MoonIcon, RefreshIcon, SunIcon } from "../ui/icons";
import { systemName } from "./common";
import { Choice, NumberField, Reading, Switch, type ReadingTone } from "./settingControls";
import type { SettingSection } from "./settingsSearch";

/** The teachers' install statistics as the screen reads them. */
export interface InstallCounts {
  total: number;
  active: number;
  activeWindowDays: number;
  latestVersion: string | null;
  onLatest: number;
  versions: { version: string; installs: number; active: number }[];
}

const numberOr = (value: unknown, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

/** The fields of the service's statistics the screen shows; missing or odd values count as none. */
export function readInstallCounts(stats: InstallStats): InstallCounts {
  const versions = Array.isArray(stats.versions) ? (stats.versions as unknown[]) : [];
  return {
    total: numberOr(stats.total, 0),
    active: numberOr(stats.active, 0),
    activeWindowDays: numberOr(stats.activeWindowDays, 30),
    latestVersion: typeof stats.latestVersion === "string" && stats.latestVersion ? stats.latestVersion : null,
    onLatest: numberOr(stats.onLatest, 0),
    versions: versions
      .filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null)
      .map((entry) => ({
        version: typeof entry.version === "string" ? entry.version : "",
        installs: numberOr(entry.installs, 0),
        active: numberOr(entry.active, 0),
      })),
  };
}

/** An ISO time in the user's locale ("2 Mar 2026, 08:05"), or the fallback for none or a bad one. */
export function formatTime(iso: string | null | undefined, fallback: string): string {
  if (!iso) return fallback;
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return fallback;
  return at.toLocaleString(undefined, {
    day: "numeric",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** The system as the About section shows it ("Linux 6.1 · x86_64") or as the copied report has it. */
export function systemText(platform: PlatformInfo | null, form: "reading" | "report"): string {
  const name = platform ? systemName(platform.platform) : "unknown";
  const osVersion = platform ? platform.osVersion : "";
  const arch = platform ? platform.arch : "?";
  return form === "reading" ? `${name} ${osVersion} · ${arch}` : `${name} ${osVersion} (${arch})`;
}

const ENGINE_LABELS: Record<string, string> = {
  jedi: "Jedi — reads your code without running it",
  modules: "Fallback — imports the modules your file imports",
  unavailable: "Not available on this computer",
  error: "The helper reported an error",
};

export function engineReading(engine: string | null): { text: string; tone: ReadingTone } {
  if (engine === null) return { text: "Nothing asked for yet", tone: "idle" };
  return { text: ENGINE_LABELS[engine] ?? engine, tone: engine === "jedi" ? "success" : "warning" };
}

/** The diagnostic report the "Copy details" button puts on the clipboard. */
export function diagnosticReport(
  platform: PlatformInfo | null,
  record: InstallRecord | null,
  toolchain: ToolchainInfo | null,
  engine: string | null,
): string {
  const python = toolchain?.python ?? null;
  return [
    `Tavelorn ${platform?.version ?? "unknown"}`,
    `Program ID: ${record?.installId ?? "unknown"}`,
    systemText(platform, "report"),
    `Python: ${toolchain?.python_version ?? "not found"}${python ? ` at ${python}` : ""}`,
    `Java: ${toolchain?.java_version ?? "not found"}`,
    `Java compiler: ${toolchain?.javac ?? "not found"}`,
    `Completions: ${engine ?? "not used yet"}`,
  ].join("\n");
}

/** The fields of a settings record that hold a switch's value. */
type SwitchField<T> = { [K in keyof T]: T[K] extends boolean ? K : never }[keyof T];

export interface SettingsValues {
  settings: Settings;
  toolchain: ToolchainInfo | null;
  platform: PlatformInfo | null;
  record: InstallRecord | null;
  update: UpdateState;
  theme: Theme;
  engine: string | null;
  looking: boolean;
  copied: boolean;
  isTeacher: boolean;
  stats: InstallCounts | null;
  statsError: string | null;
  /** The teaching service's domain name. */
  domain: string;
}

export interface SettingsActions {
  saveEditor: (changes: Partial<EditorSettings>) => void;
  saveCompletion: (changes: Partial<CompletionSettings>) => void;
  copyDetails: () => void;
  lookAgain: () => void;
  checkNow: () => void;
  install: () => void;
  restart: () => void;
  chooseTheme: (theme: Theme) => void;
  reset: () => void;
}

function aboutSection(v: SettingsValues, act: SettingsActions): SettingSection {
  const record = v.record;
  return {
    id: "about",
    title: "About this program",
    blurb: "What you are running. When something goes wrong, this is what whoever helps you will ask for first.",
    rows: [
      {
        id: "version",
        label: "Version",
        hint: "The release installed on this computer.",
        control: <Reading text={v.platform?.version ?? "…"} />,
        keywords: "build release number",
      },
      {
        id: "platform",
        label: "System",
        hint: "The operating system and processor Tavelorn is running on.",
        control: <Reading text={v.platform ? systemText(v.platform, "reading") : "…"} />,
        keywords: "windows macos linux architecture os",
      },
      {
        id: "install-id",
        label: "Program ID",
        hint:
          "This copy of Tavelorn, as a number. Made on this computer when it first ran, tied to nothing about " +
          "you, and the thing to quote when reporting a problem.",
        control: <Reading text={record?.installId ?? "…"} />,
        keywords: "installation identifier unique uuid machine",
      },
      {
        id: "first-installed",
        label: "First run",
        hint: "When this copy was first opened on this computer.",
        control: <Reading text={formatTime(record?.firstSeenAt, "Just now")} />,
        keywords: "installed since age",
      },
      {
        id: "last-used",
        label: "Last used before now",
        hint: "The previous time this copy was opened.",
        control: <Reading text={formatTime(record?.lastUsedAt, "This is the first time")} />,
        keywords: "last opened session recent",
      },
      {
        id: "last-reported",
        label: "Counted by Tavelorn",
        hint:
          `Once a day this copy tells ${v.domain} its program ID, version and system, so whoever maintains the ` +
          "app can see whether an update has reached every computer. Nothing about you and nothing you write is sent.",
        control: (
          <Reading
            text={formatTime(record?.lastReportedAt, "Not yet")}
            tone={formatTime(record?.lastReportedAt, "") !== "" ? "success" : "idle"}
          />
        ),
        keywords: "telemetry privacy reported registry rollout",
      },
      {
        id: "diagnostics",
        label: "Diagnostic report",
        hint: "Copies the version, system and compiler details as text, so they can be pasted into a message.",
        control: (
          <button type="button" className="ghost-button" onClick={act.copyDetails}>
            {v.copied ? (
              <>
                <CheckIcon size={14} />
                Copied
              </>
            ) : (
              "Copy details"
            )}
          </button>
        ),
        keywords: "support help clipboard report problem",
      },
    ],
  };
}

function updatesSection(v: SettingsValues, act: SettingsActions): SettingSection {
  const { update } = v;
  const status = updateStatusLine(update);
  const busy = update.phase === "checking" || update.phase === "downloading";
  return {
    id: "updates",
    title: "Updates",
    blurb:
      "Nothing installs itself. Tavelorn will tell you an update exists and wait to be asked, so a window never " +
      "disappears in the middle of a task.",
    rows: [
      {
        id: "update-status",
        label: "Status",
        hint: "Every update is checked against a key built into this program before any of it is run.",
        control: (
          <span className={`pill ${status.tone}`}>
            <span className="dot" aria-hidden="true" />
            {status.text}
          </span>
        ),
        keywords: "upgrade newer version check",
      },
      {
        id: "update-actions",
        label: "Check for updates",
        hint: `Asks ${v.domain} whether a newer version has been published.`,
        control: (
          <span className="setting-actions">
            <button type="button" className="ghost-button" disabled={busy} onClick={act.checkNow}>
              <RefreshIcon size={14} {...(update.phase === "checking" ? { className: "is-spinning" } : {})} />
              Check now
            </button>
            {update.phase === "available" ? (
              <button type="button" className="primary-button" onClick={act.install}>
                Install {update.version}
              </button>
            ) : null}
            {update.phase === "ready" ? (
              <button type="button" className="primary-button" onClick={act.restart}>
                Restart to finish
              </button>
            ) : null}
          </span>
        ),
        keywords: "download install restart",
      },
    ],
    ...(update.phase === "available" && update.notes
      ? {
          footer: (
            <div className="setting-notes-block">
              <h3>What changed in {update.version}</h3>
              <div className="setting-notes">{update.notes}</div>
            </div>
          ),
        }
      : {}),
  };
}

function installsSection(v: SettingsValues): SettingSection {
  const { stats, statsError } = v;
  const days = stats?.activeWindowDays ?? 30;
  const count = (value: number | undefined) => (statsError !== null ? "—" : value === undefined ? "…" : String(value));
  let latest: { text: string; tone: ReadingTone };
  if (statsError === null && stats && stats.total > 0) {
    latest = {
      text: `${Math.round((stats.onLatest / stats.total) * 100)}%`,
      tone: stats.onLatest === stats.total ? "success" : "warning",
    };
  } else {
    latest = { text: statsError !== null ? "—" : "…", tone: "idle" };
  }
  let footer = null;
  if (statsError !== null) {
    footer = <p className="notice error">{statsError}</p>;
  } else if (stats && stats.versions.length > 0) {
    footer = (
      <div className="install-versions">
        <h3>Which version each copy is running</h3>
        {stats.versions.map((entry, index) => (
          <div key={`${entry.version}-${index}`} className="install-version">
            <span className="install-version-name">{entry.version}</span>
            <span className="install-version-bar">
              <span
                className={`install-version-fill${entry.version === stats.latestVersion ? " is-current" : ""}`}
                style={{ width: `${stats.total > 0 ? (entry.installs / stats.total) * 100 : 0}%` }}
              />
            </span>
            <span className="install-version-count">
              {entry.installs}
              {entry.active < entry.installs ? ` · ${entry.active} in use` : ""}
            </span>
          </div>
        ))}
      </div>
    );
  }
  return {
    id: "installs",
    title: "Installations",
    blurb: `Every copy of Tavelorn Desktop that has reported itself. "In use" means it has been opened in the last ${days} days.`,
    rows: [
      {
        id: "installs-total",
        label: "Copies installed",
        hint: "Machines that have run Tavelorn at least once.",
        control: <Reading text={count(stats?.total)} />,
        keywords: "count total machines computers",
      },
      {
        id: "installs-active",
        label: "In use",
        hint: `Opened in the last ${days} days. The rest are installed but idle.`,
        control: <Reading text={count(stats?.active)} />,
        keywords: "active recent used",
      },
      {
        id: "installs-latest",
        label: "On the newest version",
        hint: stats?.latestVersion
          ? `${stats.onLatest} of ${stats.total} are on ${stats.latestVersion}. The rest have not updated.`
          : "No installation has reported a version yet.",
        control: <Reading text={latest.text} tone={latest.tone} />,
        keywords: "update rollout current stale outdated",
      },
    ],
    ...(footer ? { footer } : {}),
  };
}

function compilersSection(v: SettingsValues, act: SettingsActions): SettingSection {
  const t = v.toolchain;
  const found = (path: string | null | undefined): ReadingTone => (path ? "success" : "warning");
  return {
    id: "compilers",
    title: "Compilers on this computer",
    blurb: "Tavelorn runs your code with the tools already installed here. It never uploads your code to run it.",
    rows: [
      {
        id: "python",
        label: "Python",
        hint: t?.python ?? "Install Python to run .py files.",
        control: <Reading text={t?.python_version ?? "Not found"} tone={found(t?.python)} />,
        keywords: "py interpreter runtime",
      },
      {
        id: "java",
        label: "Java",
        hint: t?.java ?? "Install a JDK to run .java files.",
        control: <Reading text={t?.java_version ?? "Not found"} tone={found(t?.java)} />,
        keywords: "jre jdk runtime",
      },
      {
        id: "javac",
        label: "Java compiler",
        hint: t?.javac ?? "A JRE alone cannot compile. This needs a full JDK.",
        control: <Reading text={t?.javac ? "Found" : "Not found"} tone={found(t?.javac)} />,
        keywords: "javac jdk compile",
      },
      {
        id: "redetect",
        label: "Look again",
        hint: "Run this after installing Python or a JDK, instead of restarting Tavelorn.",
        control: (
          <button type="button" className="ghost-button" disabled={v.looking} onClick={act.lookAgain}>
            <RefreshIcon size={14} {...(v.looking ? { className: "is-spinning" } : {})} />
            {v.looking ? "Looking…" : "Check again"}
          </button>
        ),
        keywords: "detect refresh rescan path",
      },
    ],
    ...(!t?.python && !t?.java
      ? {
          footer: (
            <p className="notice info">No compiler was found. Install Python or a Java JDK, then choose Check again.</p>
          ),
        }
      : {}),
  };
}

function appearanceSection(v: SettingsValues, act: SettingsActions): SettingSection {
  const option = (theme: Theme, label: string, icon: ReactNode) => (
    <button
      type="button"
      className={v.theme === theme ? "is-active" : undefined}
      aria-pressed={v.theme === theme}
      onClick={() => act.chooseTheme(theme)}
    >
      {icon}
      {label}
    </button>
  );
  return {
    id: "appearance",
    title: "Appearance",
    rows: [
      {
        id: "theme",
        label: "Theme",
        hint: "Remembered, and not followed from the system, so it will not change under you halfway through a task.",
        control: (
          <div className="theme-switch" role="group" aria-label="Theme">
            {option("light", "Light", <SunIcon size={15} />)}
            {option("dark", "Dark", <MoonIcon size={15} />)}
          </div>
        ),
        keywords: "dark light colour color",
      },
    ],
  };
}

function editorSection(v: SettingsValues, act: SettingsActions): SettingSection {
  const e = v.settings.editor;
  const toggle = (label: string, field: SwitchField<EditorSettings>) => (
    <Switch label={label} on={e[field]} onChange={(on) => act.saveEditor({ [field]: on })} />
  );
  const rows: [string, string, string | undefined, SwitchField<EditorSettings>, string][] = [
    [
      "insert-spaces",
      "Indent with spaces",
      "Off inserts real tab characters instead.",
      "insertSpaces",
      "tabs spaces whitespace",
    ],
    [
      "word-wrap",
      "Wrap long lines",
      "Off lets long lines run off the side and scroll instead.",
      "wordWrap",
      "wrap overflow horizontal",
    ],
    ["line-numbers", "Line numbers", undefined, "lineNumbers", "gutter numbering"],
    ["minimap", "Minimap", "The small overview down the right-hand edge.", "minimap", "overview preview scrollbar"],
    [
      "brackets",
      "Colour matching brackets",
      "Gives each pair of brackets its own colour so a missing one is easier to spot.",
      "bracketPairColorization",
      "bracket parentheses pairs colour",
    ],
    [
      "whitespace",
      "Show spaces and tabs",
      "Draws them as faint dots and arrows. Useful when indentation is not behaving.",
      "renderWhitespace",
      "invisible characters indentation",
    ],
    [
      "diagnostics-live",
      "Underline mistakes while typing",
      "Checks the shape of the code as you write. It cannot tell whether the answer is right, only whether it will run.",
      "liveDiagnostics",
      "errors problems syntax squiggles",
    ],
  ];
  return {
    id: "editor",
    title: "Editor",
    rows: [
      {
        id: "font-size",
        label: "Font size",
        hint: "How large the code itself is drawn.",
        control: (
          <NumberField
            label="Font size"
            value={e.fontSize}
            min={9}
            max={28}
            step={0.5}
            unit="px"
            onChange={(fontSize) => act.saveEditor({ fontSize })}
          />
        ),
        keywords: "text bigger smaller zoom",
      },
      {
        id: "tab-size",
        label: "Indent width",
        hint: "How far one level of indentation goes. Python counts on this being consistent.",
        control: (
          <NumberField
            label="Indent width"
            value={e.tabSize}
            min={1}
            max={8}
            onChange={(tabSize) => act.saveEditor({ tabSize })}
          />
        ),
        keywords: "tab spaces indentation",
      },
      ...rows.map(([id, label, hint, field, keywords]) => ({
        id,
        label,
        ...(hint ? { hint } : {}),
        control: toggle(label, field),
        keywords,
      })),
    ],
  };
}

function autocompleteSection(v: SettingsValues, act: SettingsActions): SettingSection {
  const c = v.settings.completion;
  const toggle = (label: string, field: SwitchField<CompletionSettings>, disabled = !c.enabled) => (
    <Switch label={label} on={c[field]} disabled={disabled} onChange={(on) => act.saveCompletion({ [field]: on })} />
  );
  const engine = engineReading(v.engine);
  const switches: [string, string, string | undefined, SwitchField<CompletionSettings>, string][] = [
    [
      "ac-snippets",
      "Ready-made blocks",
      "Templates like def, for and ifmain that fill in the whole structure.",
      "snippets",
      "snippets templates def for while",
    ],
    [
      "ac-library",
      "What libraries offer",
      "Asks the Python installed here what a name actually provides, so it matches your version. Python only.",
      "library",
      "jedi modules imports pandas library",
    ],
    [
      "ac-words",
      "Words already in this file",
      "Names you have used elsewhere in the same file.",
      "wordBased",
      "word based document",
    ],
    [
      "ac-trigger",
      "Show the list automatically",
      "Off waits for Ctrl+Space, so nothing appears unless you ask for it.",
      "triggerOnType",
      "quick suggestions automatic popup",
    ],
    [
      "ac-dot",
      "Show it after a dot",
      "Typing a dot after a name offers what that name contains.",
      "triggerOnDot",
      "trigger character member",
    ],
    [
      "ac-enter",
      "Enter accepts a suggestion",
      "Off means Enter always starts a new line, and only Tab accepts. Worth turning off if the list keeps " +
        "completing things you did not want.",
      "acceptOnEnter",
      "enter return accept newline",
    ],
    ["ac-tab", "Tab accepts a suggestion", undefined, "acceptOnTab", "tab accept"],
  ];
  return {
    id: "autocomplete",
    title: "Autocomplete",
    blurb: "Suggestions come from three places, and they can be turned on and off separately.",
    rows: [
      {
        id: "ac-enabled",
        label: "Suggest as you write",
        hint: "The master switch. Off means no suggestion list at all.",
        control: toggle("Suggest as you write", "enabled", false),
        keywords: "autocomplete intellisense suggestions",
      },
      ...switches.map(([id, label, hint, field, keywords]) => ({
        id,
        label,
        ...(hint ? { hint } : {}),
        control: toggle(label, field),
        keywords,
      })),
      {
        id: "ac-order",
        label: "Ready-made blocks first",
        hint: "Where templates sit in the list relative to everything else.",
        control: (
          <Choice
            label="Ready-made blocks first"
            value={c.snippetsFirst ? "top" : "bottom"}
            options={[
              ["top", "At the top"],
              ["bottom", "At the bottom"],
            ]}
            onChange={(where) => act.saveCompletion({ snippetsFirst: where === "top" })}
          />
        ),
        keywords: "order sort snippets",
      },
      {
        id: "ac-engine",
        label: "Answering now",
        hint: "Which of the two engines produced the last set of suggestions.",
        control: <Reading text={engine.text} tone={engine.tone} />,
        keywords: "jedi fallback engine which",
      },
      {
        id: "ac-fallback",
        label: "Allow the fallback engine",
        hint:
          "Jedi reads your code without running it. When Jedi is missing, the fallback imports the modules your " +
          "file imports, which runs their setup code. Turn this off to lose those suggestions rather than allow that.",
        control: toggle("Allow the fallback engine", "allowFallbackEngine", !c.enabled || !c.library),
        keywords: "safety jedi introspect imports execute",
      },
    ],
  };
}

function dataSection(act: SettingsActions): SettingSection {
  return {
    id: "data",
    title: "Your work",
    rows: [
      {
        id: "storage",
        label: "Where things are kept",
        hint:
          "Synced assignments and workspaces are cached in this computer's application data folder so they work " +
          "without a connection, and are removed when you sign out. A local folder you open is edited on disk in place.",
        control: <Reading text="On this computer" />,
        keywords: "cache storage offline privacy folder",
      },
      {
        id: "reset",
        label: "Reset these settings",
        hint: "Puts everything on this screen back to how it arrived. Your files and your work are not touched.",
        control: (
          <button type="button" className="ghost-button" onClick={act.reset}>
            Reset to defaults
          </button>
        ),
        keywords: "default restore clear",
      },
    ],
  };
}

/** Every section in order; the installations only for a teacher. */
export function buildSettingsSections(values: SettingsValues, actions: SettingsActions): SettingSection[] {
  return [
    aboutSection(values, actions),
    updatesSection(values, actions),
    ...(values.isTeacher ? [installsSection(values)] : []),
    compilersSection(values, actions),
    appearanceSection(values, actions),
    editorSection(values, actions),
    autocompleteSection(values, actions),
    dataSection(actions),
  ];
}
