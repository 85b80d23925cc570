// Converted documents are our own page's content: a link or form in them must never navigate the page
// away (the open work would be lost). Web links go to the browser through the allowlist; others do nothing.
import type { MouseEvent, SyntheticEvent } from "react";
import { openWebUrl } from "../host/handoff";

export function onDocumentClick(event: MouseEvent<HTMLElement>): void {
  const link = (event.target as Element).closest?.("a");
  if (!link || !event.currentTarget.contains(link)) return;
  event.preventDefault();
  const href = link.getAttribute("href") ?? "";
  if (/^https?:\/\//i.test(href)) openWebUrl(href).catch(() => undefined);
}

export const onDocumentSubmit = (event: SyntheticEvent) => event.preventDefault();
