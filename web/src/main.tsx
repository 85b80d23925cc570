import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./boot/AppRoot";
import { applyTheme, currentTheme } from "./services/theme";

// The theme is in force before the first paint, so the window never flashes another background.
applyTheme(currentTheme());

const container = document.getElementById("root");
if (!container) {
  throw new Error("the page has no #root element");
}
// Rendered at once rather than in a later task, so that the boot's first call to the native side goes out
// while the page is still taking in what it loaded with it.
const root = createRoot(container);
flushSync(() =>
  root.render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  ),
);
