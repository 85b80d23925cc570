// The panels' state: which bottom tab shows, what is collapsed or hidden, and the tokens that ask the
// terminals and the problems list for an action.
import { useState } from "react";
import { now } from "../../services/clock";
import type { BottomTab } from "../../terminal/BottomPanel";

const raise = (token: number) => token + 1;

export function usePanels() {
  const [bottomTab, setBottomTab] = useState<BottomTab>("problems");
  const [bottomCollapsed, setBottomCollapsed] = useState(false);
  const [terminalFocusToken, setTerminalFocusToken] = useState(0);
  const [terminalRestartToken, setTerminalRestartToken] = useState(0);
  const [terminalClearToken, setTerminalClearToken] = useState(0);
  const [terminalKillToken, setTerminalKillToken] = useState(0);
  const [focusProblemsToken, setFocusProblemsToken] = useState(0);
  const [taskPanelVisible, setTaskPanelVisible] = useState(true);
  const [sidePanelVisible, setSidePanelVisible] = useState(true);
  const [workspaceMenuOpen, setWorkspaceMenuOpen] = useState(false);
  const focusTerminal = () => setTerminalFocusToken(raise);
  /** A new shell in the local folder, which then takes the focus. */
  const restartTerminal = () => {
    setTerminalRestartToken(raise);
    focusTerminal();
  };
  const clearTerminal = () => setTerminalClearToken(raise);
  const killTerminal = () => setTerminalKillToken(raise);
  /** Shows the Problems tab, expanded. */
  const showProblems = () => setFocusProblemsToken(now());
  return {
    bottomTab,
    setBottomTab,
    bottomCollapsed,
    setBottomCollapsed,
    terminalFocusToken,
    focusTerminal,
    terminalRestartToken,
    restartTerminal,
    terminalClearToken,
    clearTerminal,
    terminalKillToken,
    killTerminal,
    focusProblemsToken,
    showProblems,
    taskPanelVisible,
    setTaskPanelVisible,
    sidePanelVisible,
    setSidePanelVisible,
    workspaceMenuOpen,
    setWorkspaceMenuOpen,
  };
}

export type Panels = ReturnType<typeof usePanels>;
