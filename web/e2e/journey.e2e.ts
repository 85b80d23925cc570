// The journey harness itself: the real program, the fake service and Chromium working together.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundleForPage } from "./support/bundle";
import { startJourney, type Journey } from "./support/journey";

type Probe = typeof import("./fixtures/journeyProbe");
declare global {
  interface Window {
    __probe: Probe;
  }
}

let journey: Journey;
let probe: string;

beforeAll(async () => {
  probe = await bundleForPage(new URL("./fixtures/journeyProbe.ts", import.meta.url), "__probe");
  journey = await startJourney({
    seed: { accounts: [{ email: "ana@example.com", password: "secret1", name: "Ana", role: "student" }] },
  });
}, 120_000);
afterAll(() => journey?.close());

const inject = () => journey.page.evaluate(probe);

/** The service's session of the stored token, asked from inside the page through the HTTP bridge. */
const askSession = () =>
  journey.page.evaluate(async () => {
    const token = window.localStorage.getItem("tavelorn.token") ?? "";
    const response = await window.__probe.fetch("http://localhost:3000/api/session", {
      headers: { Authorization: `Bearer ${token}`, "x-tavelorn-client": "desktop", "Content-Type": "application/json" },
    });
    return { status: response.status, body: await response.json() };
  });

describe("the journey harness", () => {
  it("signs in: the page holds the token, the cache the account, and the service answers the page", async () => {
    const account = await journey.signIn("ana@example.com");
    expect(account).toMatchObject({ email: "ana@example.com", name: "Ana", role: "student" });
    expect(await journey.cache("SELECT email, name, role FROM account")).toEqual([
      { email: "ana@example.com", name: "Ana", role: "student" },
    ]);
    await inject();
    expect(await askSession()).toEqual({ status: 200, body: { ok: true, data: account } });
    const token = await journey.page.evaluate(() => window.localStorage.getItem("tavelorn.token"));
    const seen = await journey.service.control.waitForRequest(
      (entry) => entry.path === "/api/session" && entry.headers.authorization === `Bearer ${token}`,
    );
    expect(seen.status).toBe(200);
  });

  it("goes offline and online with the window's events, and stays offline across a reload", async () => {
    await inject();
    await journey.goOffline();
    await expect
      .poll(() => journey.page.evaluate(() => [navigator.onLine, window.__probe.networkEvents]))
      .toEqual([false, ["offline"]]);
    await journey.reload();
    await expect.poll(() => journey.page.evaluate(() => navigator.onLine)).toBe(false);
    await inject();
    await journey.goOnline();
    await expect
      .poll(() => journey.page.evaluate(() => [navigator.onLine, window.__probe.networkEvents]))
      .toEqual([true, ["online"]]);
  });

  it("answers the native dialogs in order and records them", async () => {
    await inject();
    journey.answerDialogs(true, false);
    const answers = await journey.page.evaluate(async () => [
      await window.__probe.confirm("Delete main.py?"),
      await window.__probe.confirm("Sign out and lose 2 waiting items?"),
      await window.__probe.confirm("Unanswered question?"),
    ]);
    expect(answers).toEqual([true, false, false]);
    await journey.page.evaluate(() => window.__probe.message("Your work was handed in."));
    await expect(journey.waitForDialog("handed in")).resolves.toEqual({
      type: "alert",
      message: "Your work was handed in.",
    });
  });

  it("restarts the program over the same cache and the page's storage", async () => {
    const before = journey.program;
    await journey.restartProgram();
    expect(journey.program.token).not.toBe(before.token);
    expect(journey.program.port).toBe(before.port);
    expect(await journey.cache("SELECT email FROM account")).toEqual([{ email: "ana@example.com" }]);
    await inject();
    expect((await askSession()).status).toBe(200);
  });

  it("saves screenshots into the build folder", async () => {
    expect(existsSync(await journey.screenshot("journey-harness"))).toBe(true);
  });
});
