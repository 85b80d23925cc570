// The desktop around the window, for journeys: files dragged over the window and dropped on it, told to
// the page by the real native side's window events, and drags out of the window to other programs.
import type { Locator, Page } from "playwright-core";
import { httpTransport } from "../../src/host/runtime";
import type { Journey } from "./journey";

export interface DragOut {
  items: string[];
  mode: string;
}

/** The middle of an element, in the physical pixels the native side's drag events carry. */
async function positionOf(page: Page, target: Locator) {
  const box = await target.boundingBox();
  if (!box) throw new Error("the drop target is not on screen");
  const ratio = await page.evaluate(() => window.devicePixelRatio || 1);
  return { x: Math.round((box.x + box.width / 2) * ratio), y: Math.round((box.y + box.height / 2) * ratio) };
}

/** Sends one of the window's drag-and-drop events through the program, as its window would. */
async function emit(journey: Journey, event: "enter" | "over" | "drop" | "leave", payload: object) {
  const transport = httpTransport({ base: journey.program.origin, token: journey.program.token });
  await transport.invoke("plugin:event|emit", { event: `tavelorn://drag-${event}`, payload });
}

/** Drags files and folders of the desktop over `target`, leaving them hovering there (no drop yet). */
export async function dragOver(journey: Journey, target: Locator) {
  const position = await positionOf(journey.page, target);
  await emit(journey, "enter", { position });
  await emit(journey, "over", { position });
}

/** Drops the files and folders at `paths` (absolute) on `target`, coming over it first. */
export async function dropOn(journey: Journey, target: Locator, paths: string[]) {
  const position = await positionOf(journey.page, target);
  await emit(journey, "enter", { position });
  await emit(journey, "over", { position });
  await emit(journey, "drop", { paths, position });
}

/**
 * Records every drag out of the window the page starts. The development server has no window whose
 * pointer a drag could take, so the start is answered as the desktop window answers once its drag has
 * begun; what the drag carries (the files the native side prepared) is real.
 */
export async function recordDragsOut(page: Page): Promise<DragOut[]> {
  const drags: DragOut[] = [];
  await page.route(
    (url) => decodeURIComponent(url.pathname) === "/__ipc/plugin:drag|start_drag",
    async (route) => {
      const body = route.request().postDataJSON() as DragOut;
      drags.push({ items: body.items, mode: body.mode });
      // The program answers each page's calls in their order, so the call still reaches it, as a cheap one.
      const origin = new URL(route.request().url()).origin;
      await route.fetch({ url: `${origin}/__ipc/${encodeURIComponent("plugin:app|version")}`, postData: "{}" });
      await route.fulfill({ json: null });
    },
  );
  return drags;
}

/** Presses on `source` and moves the pointer `distance` pixels with the button held, as the start of a drag. */
export async function pressAndPull(page: Page, source: Locator, distance: number) {
  const box = await source.boundingBox();
  if (!box) throw new Error("the dragged row is not on screen");
  const x = box.x + Math.min(40, box.width / 2);
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + distance, y, { steps: 2 });
  await page.mouse.up();
}
