// The settings screen: one searchable page of sections beside a navigation column. Every change takes
// effect at once; there is no save or cancel step.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ToolchainInfo } from "../base/nativeRecords";
import { lastCompletionEngine } from "../editor/completions";
import { confirm } from "../host/dialog";
import { detectToolchain } from "../host/toolchain";
import { fetchInstallStats, userErrorText } from "../services/apiClient";
import { currentInstallRecord, readPlatformInfo, type PlatformInfo } from "../services/installRecord";
import {
  getSettings,
  resetSettings,
  updateSettings,
  type CompletionSettings,
  type EditorSettings,
  type Settings,
} from "../services/settings";
import { applyTheme, type Theme } from "../services/theme";
import { checkForUpdate, installUpdate, restartApp, type UpdateState } from "../services/updateFlow";
import { CloseIcon, SearchIcon } from "../ui/icons";
import { serviceDomain, useCopied, useStillMounted } from "./common";
import {
  buildSettingsSections,
  diagnosticReport,
  readInstallCounts,
  type InstallCounts,
  type SettingsActions,
} from "./settingsSections";
import { filterSections } from "./settingsSearch";

export interface SettingsScreenProps {
  toolchain: ToolchainInfo | null;
  onToolchainChange: (toolchain: ToolchainInfo) => void;
  theme: Theme;
  /** Told after the theme is applied, for a caller that keeps its own copy. */
  onThemeChange?: (theme: Theme) => void;
  isTeacher: boolean;
  onClose: () => void;
}

/** How far below the top of the content a section's top may lie and still count as the one being read. */
const ACTIVE_LINE_PX = 80;

export function SettingsScreen({
  toolchain,
  onToolchainChange,
  theme,
  onThemeChange,
  isTeacher,
  onClose,
}: SettingsScreenProps) {
  const [settings, setSettings] = useState<Settings>(getSettings);
  const [platform, setPlatform] = useState<PlatformInfo | null>(null);
  const [update, setUpdate] = useState<UpdateState>({ phase: "idle" });
  const [looking, setLooking] = useState(false);
  const [copied, copy] = useCopied();
  const [search, setSearch] = useState("");
  const [active, setActive] = useState("about");
  const [stats, setStats] = useState<InstallCounts | null>(null);
  const [statsError, setStatsError] = useState<string | null>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const stillMounted = useStillMounted();

  useEffect(() => {
    let cancelled = false;
    readPlatformInfo().then(
      (info) => {
        if (!cancelled) setPlatform(info);
      },
      () => undefined,
    );
    return () => {
      cancelled = true;
    };
  }, []);

  useEffect(() => {
    if (!isTeacher) return;
    let cancelled = false;
    fetchInstallStats().then(
      (answer) => {
        if (!cancelled) setStats(readInstallCounts(answer));
      },
      (error: unknown) => {
        if (!cancelled) setStatsError(userErrorText(error, "Could not read the install counts."));
      },
    );
    return () => {
      cancelled = true;
    };
  }, [isTeacher]);

  const engine = lastCompletionEngine();
  const record = currentInstallRecord();

  const save = <S extends "editor" | "completion">(section: S, changes: Partial<Settings[S]>) => {
    updateSettings(section, changes).then(
      (next) => {
        if (stillMounted()) setSettings(next);
      },
      // The store holds the new value already; the control keeps showing the one before.
      () => undefined,
    );
  };

  const actions: SettingsActions = {
    saveEditor: (changes: Partial<EditorSettings>) => save("editor", changes),
    saveCompletion: (changes: Partial<CompletionSettings>) => save("completion", changes),
    copyDetails: () => void copy(diagnosticReport(platform, record, toolchain, engine)),
    lookAgain: () => {
      setLooking(true);
      detectToolchain()
        .then((found) => {
          onToolchainChange(found);
        })
        .catch(() => undefined)
        .finally(() => {
          if (stillMounted()) setLooking(false);
        });
    },
    checkNow: () => {
      setUpdate({ phase: "checking" });
      void checkForUpdate().then((state) => {
        if (stillMounted()) setUpdate(state);
      });
    },
    install: () => {
      const follow = (state: UpdateState) => {
        if (stillMounted()) setUpdate(state);
      };
      void installUpdate(follow).then(follow);
    },
    restart: () => void restartApp().catch(() => undefined),
    chooseTheme: (next: Theme) => {
      applyTheme(next);
      onThemeChange?.(next);
    },
    reset: () => {
      void (async () => {
        if (!(await confirm("Put all settings back to their original values?", { buttons: "YesNo" }))) return;
        try {
          const next = await resetSettings();
          if (stillMounted()) setSettings(next);
        } catch {
          // As with every failed write: the store has the defaults, the screen keeps what it showed.
        }
      })();
    },
  };

  const everySection = buildSettingsSections(
    {
      settings,
      toolchain,
      platform,
      record,
      update,
      theme,
      engine,
      looking,
      copied,
      isTeacher,
      stats,
      statsError,
      domain: serviceDomain(),
    },
    actions,
  );
  const sections = filterSections(everySection, search);
  const shownIds = sections.map((section) => section.id).join(" ");

  const findActive = useCallback(() => {
    const content = contentRef.current;
    if (!content) return;
    const shown = [...content.querySelectorAll<HTMLElement>("[data-section]")];
    const top = content.getBoundingClientRect().top;
    let next = shown[0]?.dataset.section ?? "about";
    for (const section of shown) {
      if (section.getBoundingClientRect().top - top <= ACTIVE_LINE_PX) next = section.dataset.section ?? next;
    }
    setActive(next);
  }, []);

  useLayoutEffect(findActive, [findActive, shownIds]);

  const goTo = (id: string) => {
    setSearch("");
    requestAnimationFrame(() => {
      const content = contentRef.current;
      const section = content?.querySelector<HTMLElement>(`[data-section="${id}"]`);
      if (!content || !section) return;
      content.scrollTop += section.getBoundingClientRect().top - content.getBoundingClientRect().top;
    });
  };

  return (
    <div className="settings-screen">
      <header className="settings-page-head">
        <h1>Settings</h1>
        <button type="button" className="icon-button" title="Close settings" onClick={() => onClose()}>
          <CloseIcon size={14} />
        </button>
        <label className="settings-search">
          <SearchIcon size={14} />
          <input
            type="search"
            placeholder="Search settings"
            aria-label="Search settings"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
      </header>
      <div className="settings-layout">
        <nav className="settings-nav" aria-label="Settings sections">
          {everySection.map(({ id, title }) => (
            <button
              key={id}
              type="button"
              className={`settings-nav-item${active === id ? " is-active" : ""}`}
              aria-current={active === id ? "true" : undefined}
              onClick={() => goTo(id)}
            >
              {title}
            </button>
          ))}
        </nav>
        <div ref={contentRef} className="settings-content" onScroll={findActive}>
          {sections.length === 0 ? (
            <p className="settings-empty">Nothing here matches “{search}”.</p>
          ) : (
            sections.map((section) => (
              <section
                key={section.id}
                className="settings-section"
                data-section={section.id}
                aria-labelledby={`settings-${section.id}`}
              >
                <h2 id={`settings-${section.id}`}>{section.title}</h2>
                {section.blurb ? <p className="settings-section-blurb">{section.blurb}</p> : null}
                <div className="settings-rows">
                  {section.rows.map((row) => (
                    <div key={row.id} className="settings-row" data-row={row.id}>
                      <div className="settings-row-text">
                        <div className="setting-label">{row.label}</div>
                        {row.hint ? <div className="setting-hint">{row.hint}</div> : null}
                      </div>
                      <div className="setting-control">{row.control}</div>
                    </div>
                  ))}
                </div>
                {section.footer}
              </section>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
