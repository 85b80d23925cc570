import { describe, expect, it } from "vitest";
import { menuCommandIds } from "../commands/menuCommands";
import { applicationMenus } from "./menus";

describe("application menus", () => {
  it("name exactly the commands the workbench carries out, each once", () => {
    const shown = applicationMenus.flatMap((menu) =>
      menu.items.filter((item) => !item.separator).map((item) => item.command),
    );
    expect(new Set(shown).size).toBe(shown.length);
    expect([...shown].sort()).toEqual([...menuCommandIds].sort());
  });

  it("begin no menu with a separator, end none with one, and put none next to another", () => {
    for (const menu of applicationMenus) {
      const kinds = menu.items.map((item) => (item.separator ? "-" : "x")).join("");
      expect(kinds, menu.label).not.toMatch(/^-|-$|--/);
    }
  });
});
