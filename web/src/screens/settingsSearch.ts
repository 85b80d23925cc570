// The settings screen's sections as data, and the search over them.
import type { ReactNode } from "react";

export interface SettingRow {
  id: string;
  label: string;
  hint?: string;
  control: ReactNode;
  keywords?: string;
}

export interface SettingSection {
  id: string;
  title: string;
  blurb?: string;
  rows: SettingRow[];
  footer?: ReactNode;
}

/**
 * The sections the search leaves: all of them for an empty search; otherwise a section whose title
 * matches keeps every row, any other keeps the rows whose label, hint and keywords match, and a section
 * left without rows goes. Blurbs are not searched.
 */
export function filterSections(sections: readonly SettingSection[], search: string): SettingSection[] {
  const q = search.trim().toLowerCase();
  if (q === "") return [...sections];
  const shown: SettingSection[] = [];
  for (const section of sections) {
    if (section.title.toLowerCase().includes(q)) {
      shown.push(section);
      continue;
    }
    const rows = section.rows.filter((row) =>
      [row.label, row.hint, row.keywords]
        .filter((text) => text !== undefined)
        .join(" ")
        .toLowerCase()
        .includes(q),
    );
    if (rows.length > 0) shown.push({ ...section, rows });
  }
  return shown;
}
