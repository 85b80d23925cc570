// The window's key-down listener for the workbench's shortcuts: added once on mount, removed on unmount,
// and always acting on the operations of the latest render.
import { useEffect, useLayoutEffect, useRef } from "react";
import type { WorkbenchOperations } from "./operations";
import { handleShortcutKey, newShortcutState } from "./shortcuts";

export function useShortcutKeys(ops: WorkbenchOperations): void {
  const latest = useRef(ops);
  useLayoutEffect(() => {
    latest.current = ops;
  });
  useEffect(() => {
    const state = newShortcutState();
    const onKey = (event: KeyboardEvent) => void handleShortcutKey(event, latest.current, state);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
