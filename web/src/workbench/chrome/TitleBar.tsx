// The frameless window's title bar: the menu row (menus, a drag spacer, the window controls) and the main
// row (brand, workspace chip and switcher, a drag spacer, file search, theme toggle, account button).
// The workbench owns every value shown here and carries out every request reported.
import { useEffect } from "react";
import {
  DRAG_REGION_ATTRIBUTE,
  closeWindow,
  installDragRegions,
  minimizeWindow,
  toggleMaximizeWindow,
} from "../../host/windowControls";
import { serviceDomain } from "../../screens/common";
import type { Account, WorkspaceMode } from "../../services/offlineStore";
import type { Theme } from "../../services/theme";
import { BrandMark } from "../../ui/BrandMark";
import {
  ChevronDownIcon,
  CloseGlyph,
  MaximiseGlyph,
  MinimiseGlyph,
  MoonIcon,
  SearchIcon,
  SunIcon,
} from "../../ui/icons";
import { MenuBar } from "./MenuBar";
import { WorkspaceSwitcher } from "./WorkspaceSwitcher";

export interface TitleBarProps {
  workspaceName: string;
  workspaceMode: WorkspaceMode;
  account: Account | null;
  localLabel: string;
  accountName: string | null;
  search: string;
  theme: Theme;
  workspaceMenuOpen: boolean;
  onSearchChange: (text: string) => void;
  onToggleTheme: () => void;
  onOpenWorkspace: () => void;
  onCloseWorkspace: () => void;
  onSelectWorkspace: (mode: WorkspaceMode) => void;
  onNeedSignIn: () => void;
  onOpenAccount: () => void;
  onMenuCommand: (command: string) => void;
  hasLocalWorkspace: boolean;
}

const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "true" };

/** The service's domain name with everything from its first dot on in the brand gradient. */
function Wordmark() {
  const domain = serviceDomain();
  const dot = domain.indexOf(".");
  if (dot < 0) return <span className="brand-word">{domain}</span>;
  return (
    <span className="brand-word">
      {domain.slice(0, dot)}
      <span className="brand-gradient">{domain.slice(dot)}</span>
    </span>
  );
}

export function TitleBar(props: TitleBarProps) {
  // The host moves the window on a press on a marked element and toggles maximise on a double press.
  useEffect(() => installDragRegions(window), []);

  return (
    <header className="title-bar">
      <div className="menu-bar-row" {...dragRegion}>
        <MenuBar hasLocalWorkspace={props.hasLocalWorkspace} onCommand={props.onMenuCommand} />
        <div className="menu-bar-drag" {...dragRegion} onDoubleClick={() => void toggleMaximizeWindow()} />
        <div className="window-controls">
          <button type="button" title="Minimise" aria-label="Minimise" onClick={() => void minimizeWindow()}>
            <MinimiseGlyph />
          </button>
          <button type="button" title="Maximise" aria-label="Maximise" onClick={() => void toggleMaximizeWindow()}>
            <MaximiseGlyph />
          </button>
          <button type="button" className="close" title="Close" aria-label="Close" onClick={() => void closeWindow()}>
            <CloseGlyph />
          </button>
        </div>
      </div>
      <div className="title-main-row" {...dragRegion}>
        <div className="brand">
          <BrandMark size={24} />
          <Wordmark />
        </div>
        <div className="workspace-anchor">
          <button
            type="button"
            className={`workspace-chip${props.workspaceMenuOpen ? " is-open" : ""}`}
            data-workspace-anchor=""
            aria-haspopup="menu"
            aria-expanded={props.workspaceMenuOpen}
            onClick={props.onOpenWorkspace}
          >
            <span className="chip-label">Workspace</span>
            <span className="chip-name">{props.workspaceName}</span>
            <ChevronDownIcon size={15} />
          </button>
          {props.workspaceMenuOpen ? (
            <WorkspaceSwitcher
              mode={props.workspaceMode}
              account={props.account}
              localLabel={props.localLabel}
              onSelect={props.onSelectWorkspace}
              onClose={props.onCloseWorkspace}
              onNeedSignIn={props.onNeedSignIn}
            />
          ) : null}
        </div>
        <div className="title-drag" {...dragRegion} onDoubleClick={() => void toggleMaximizeWindow()} />
        <label className="title-search">
          <SearchIcon size={15} />
          <input
            type="text"
            placeholder="Search files…"
            aria-label="Search files"
            spellCheck={false}
            value={props.search}
            onChange={(event) => props.onSearchChange(event.target.value)}
          />
        </label>
        <div className="title-actions">
          <button
            type="button"
            className="icon-button"
            title={props.theme === "dark" ? "Switch to the light theme" : "Switch to the dark theme"}
            aria-label="Switch theme"
            onClick={props.onToggleTheme}
          >
            {props.theme === "dark" ? <SunIcon size={16} /> : <MoonIcon size={16} />}
          </button>
          <button type="button" className="sign-in-button" data-auth-anchor="" onClick={props.onOpenAccount}>
            {props.accountName ?? "Sign in"}
          </button>
        </div>
      </div>
    </header>
  );
}
