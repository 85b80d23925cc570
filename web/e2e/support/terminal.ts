// The terminals of the bottom panel, read as the user sees them.
import type { Page } from "playwright-core";

/** A terminal's screen as text, from the emulator's rows. */
export const screenText = async (page: Page, label: "Program output" | "Local workspace terminal") =>
  (
    await page
      .getByRole("region", { name: label, exact: true })
      .locator(".xterm-rows > div")
      .evaluateAll((rows) => rows.map((row) => row.textContent ?? ""))
  ).join("\n");
