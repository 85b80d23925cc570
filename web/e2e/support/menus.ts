// The title bar's menus, as a user opens them.
import type { Page } from "playwright-core";

/** Opens a title bar menu and chooses the entry whose label begins with `entry`. */
export async function chooseMenu(page: Page, menu: string, entry: string) {
  await page.getByRole("menubar").getByRole("menuitem", { name: menu, exact: true }).click();
  await page
    .getByRole("menu", { name: menu })
    .getByRole("menuitem", { name: new RegExp(`^${entry}`) })
    .click();
}
