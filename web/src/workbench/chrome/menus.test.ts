import { describe, expect, it } from "vitest";
import { actions } from "../commands/actions";
import { applicationMenus } from "./menus";

describe("application menus", () => {
  it("list every action that has a menu, each once, and nothing else", () => {
    const shown = applicationMenus.flatMap((menu) =>
      menu.items.filter((item) => !item.separator).map((item) => item.command),
    );
    expect(shown).toEqual(actions.filter((action) => action.menu !== undefined).map((action) => action.id));
  });

  it("begin no menu with a separator, end none with one, and put none next to another", () => {
    for (const menu of applicationMenus) {
      const kinds = menu.items.map((item) => (item.separator ? "-" : "x")).join("");
      expect(kinds, menu.label).not.toMatch(/^-|-$|--/);
    }
  });
});
