import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { revealWindow } from "./boot/reveal";

const container = document.getElementById("root");
if (!container) {
  throw new Error("the page has no #root element");
}
createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

void revealWindow();
