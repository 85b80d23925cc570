import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./boot/AppRoot";
import { applyTheme, currentTheme } from "./services/theme";

// The theme is in force before the first paint, so the window never flashes another background.
applyTheme(currentTheme());

const container = document.getElementById("root");
if (!container) {
  throw new Error("the page has no #root element");
}
createRoot(container).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
