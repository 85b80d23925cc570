// The help pages send the student to menu entries by their names: those names must be the menus' own,
// and the help names no control the interface does not have.
import { describe, expect, it } from "vitest";
import { helpGroups } from "../../screens/helpPages";
import { applicationMenus } from "./menus";

const pages = helpGroups.flatMap((group) => group.pages);
const textOf = (id: string) => {
  const page = pages.find((candidate) => candidate.id === id)!;
  return page.sections.flatMap((section) => [section.heading, ...section.body, section.note ?? ""]).join(" ");
};
const menuEntries = applicationMenus.flatMap((menu) => menu.items.map((item) => `${menu.label}: ${item.label}`));

describe("the help's names of menu entries", () => {
  it.each([
    ["first-program", "File", "New Python File"],
    ["first-program", "File", "New Java File"],
    ["editor", "View", "Join Editor Groups"],
    ["updates", "Help", "Check for Updates"],
  ])("%s names %s's %s as the menu does", (page, menu, entry) => {
    expect(textOf(page)).toContain(entry);
    expect(menuEntries.some((label) => label.startsWith(`${menu}: ${entry}`))).toBe(true);
  });

  it("names no control the interface lacks", () => {
    const all = pages.map((page) => textOf(page.id)).join(" ");
    for (const missing of ["Input tab", "My files", "New Python file", "Hand in saves"])
      expect(all).not.toContain(missing);
  });
});
