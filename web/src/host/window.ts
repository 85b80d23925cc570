// The window "main": shown by the interface once it has booted.
import { invoke } from "./runtime";

/** Paints the window in the page's background colour ("#rrggbb", or null), then shows it. */
export const showMainWindow = (background: string | null) => invoke<null>("show_main_window", { background });
