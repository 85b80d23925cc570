import { createServer, type Server } from "node:http";
import type { Browser, Dialog, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fetch as bridgeFetch } from "../src/host/http";
import { CommandError, httpTransport, invoke, setTransport } from "../src/host/runtime";
import { servicePort } from "./fake-service";
import { launchBrowser } from "./support/browser";
import { bundleForPage } from "./support/bundle";
import { startServer, type RunningServer } from "./support/server";

let server: RunningServer;

beforeAll(async () => {
  server = await startServer();
  setTransport(httpTransport({ base: server.origin, token: server.token }));
});
afterAll(async () => {
  setTransport(null);
  await server?.stop();
});

declare global {
  interface Window {
    __dialogs: typeof import("../src/host/dialog");
  }
}

describe("dialogs on the development server", () => {
  let browser: Browser;
  let page: Page;
  // How the user answers the page's next dialogs, in order; every dialog seen is recorded.
  let answers: ((dialog: Dialog) => Promise<void>)[] = [];
  const seen: { type: string; message: string; defaultValue: string }[] = [];

  beforeAll(async () => {
    const script = await bundleForPage(new URL("../src/host/dialog.ts", import.meta.url), "__dialogs");
    browser = await launchBrowser();
    page = await browser.newPage();
    page.on("dialog", (dialog) => {
      seen.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
      const answer = answers.shift();
      void (answer ? answer(dialog) : dialog.dismiss());
    });
    await page.goto(server.url);
    // The dialogs need only a page of the server's origin; it boots the workbench first.
    await page.locator(".window > .status-bar").waitFor();
    // The page policy admits no inline script; the test's own evaluation is not bound by it.
    await page.evaluate(script);
  });
  afterAll(() => browser?.close());

  const accept = (text?: string) => (dialog: Dialog) => dialog.accept(text);
  const dismiss = () => (dialog: Dialog) => dialog.dismiss();

  it("shows a notice as the page's own alert and waits for it", async () => {
    seen.length = 0;
    answers = [accept()];
    await page.evaluate(() => window.__dialogs.message("Your work was handed in."));
    expect(seen).toEqual([{ type: "alert", message: "Your work was handed in.", defaultValue: "" }]);
  });

  it.each([
    ["accepted", true, accept()],
    ["dismissed", false, dismiss()],
  ])("asks a question with confirm; %s means %s", async (_, yes, answer) => {
    seen.length = 0;
    answers = [answer];
    // The page's own call answers with the user's choice: its value is final once the call returns.
    const answered = await page.evaluate(() => window.__dialogs.confirm("Delete main.py?"));
    expect(answered).toBe(yes);
    expect(seen).toEqual([{ type: "confirm", message: "Delete main.py?", defaultValue: "" }]);
  });

  it.each([
    ["a typed folder", "/home/student/work", accept("/home/student/work")],
    ["a blank answer", null, accept("   ")],
    ["a cancel", null, dismiss()],
  ])("takes %s from a prompt for the folder picker (%s)", async (_, expected, answer) => {
    seen.length = 0;
    answers = [answer];
    const picked = await page.evaluate(() => window.__dialogs.pickFolder("Open local folder"));
    expect(picked).toBe(expected);
    expect(seen).toEqual([{ type: "prompt", message: "Open local folder", defaultValue: "" }]);
  });

  it("has no native dialog to show without a window", async () => {
    await expect(invoke("plugin:dialog|message", { message: "x" })).rejects.toEqual(
      new CommandError("there is no window to show the dialog on"),
    );
  });
});

describe("the HTTP and OS bridges through the development server", () => {
  let service: Server;
  let requests = 0;

  beforeAll(async () => {
    // A stand-in for the teaching service, on the loopback origin the fetch scope admits.
    service = createServer((request, response) => {
      requests += 1;
      if (request.url === "/api/session") {
        response.writeHead(401, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ ok: false, error: "Sign in again." }));
      } else {
        response.writeHead(200, {
          "Content-Type": "application/json",
          "X-Seen-Auth": request.headers.authorization ?? "",
        });
        response.end(JSON.stringify({ ok: true, data: { method: request.method } }));
      }
    });
    await new Promise<void>((resolve, reject) => {
      service.once("error", reject);
      service.listen(servicePort(), "127.0.0.1", () => resolve());
    });
  });
  afterAll(() => new Promise<void>((resolve) => service.close(() => resolve())));

  it("answers any status with its headers and body", async () => {
    const ok = await bridgeFetch("http://127.0.0.1:3000/api/projects", {
      method: "POST",
      headers: { Authorization: "Bearer t1", "Content-Type": "application/json" },
      body: "{}",
    });
    expect(ok.status).toBe(200);
    expect(ok.headers.get("x-seen-auth")).toBe("Bearer t1");
    await expect(ok.json()).resolves.toEqual({ ok: true, data: { method: "POST" } });

    const refused = await bridgeFetch("http://127.0.0.1:3000/api/session");
    expect(refused.status).toBe(401);
    await expect(refused.json()).resolves.toEqual({ ok: false, error: "Sign in again." });
  });

  it("refuses an address outside the scope without sending anything", async () => {
    const before = requests;
    await expect(bridgeFetch("http://127.0.0.1:3999/api/session")).rejects.toEqual(
      new CommandError("url not allowed on the configured scope: http://127.0.0.1:3999/api/session"),
    );
    expect(requests).toBe(before);
  });

  it("tells the page which system it runs on", async () => {
    await expect(invoke("plugin:os|platform")).resolves.toBe("linux");
    await expect(invoke("plugin:os|exe_extension")).resolves.toBe("");
  });
});
