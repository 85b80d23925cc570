// The ground every journey test stands on: the real program (`tavelorn --serve`) with a private home,
// the fake teaching service on the test build's service origin, and Chromium showing the page. Helpers
// act as the user's world does: sign in, lose and regain the network, answer the native dialogs,
// restart, and read what the program keeps in its offline cache.
import { mkdirSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Browser, BrowserContext, Dialog, Page } from "playwright-core";
import { httpTransport } from "../../src/host/runtime";
import { startFakeService, type FakeService } from "../fake-service";
import type { Seed, SessionData } from "../fake-service/types";
import { launchBrowser } from "./browser";
import { startProgram, type RunningServer } from "./server";

const CACHE = "sqlite:tavelorn.db";
/** Where the page's offline override lives; the tab's session storage survives reloads and restarts. */
const OFFLINE_KEY = "tavelorn.test.offline";

export interface SeenDialog {
  type: string;
  message: string;
}

/** How the next native dialog is answered: true/false for a question, a text for a prompt, null to cancel. */
export type DialogAnswer = boolean | string | null;

export interface JourneyOptions {
  /** What the service holds before the page opens. */
  seed?: Seed;
  /** The window's size; 1280 x 800 unless given. */
  viewport?: { width: number; height: number };
  /** Extra environment of the program (e.g. a PATH with fake desktop openers). */
  env?: Record<string, string>;
  /** Wait for this text before the journey begins; the booted workbench's status bar when absent. */
  ready?: string;
  /** Open an empty page of the program's origin instead of the interface: for tests that drive the
   * interface's services themselves, without the workbench's own syncs beside them. */
  blankPage?: boolean;
}

export interface Journey {
  program: RunningServer;
  service: FakeService;
  browser: Browser;
  page: Page;
  /** Every native dialog the page showed, oldest first. */
  dialogs: SeenDialog[];
  /** Queues answers for the next dialogs; a dialog without one: notices are dismissed, questions refused. */
  answerDialogs(...answers: DialogAnswer[]): void;
  /** Waits until a dialog whose message contains `text` has been shown. */
  waitForDialog(text: string, timeoutMs?: number): Promise<SeenDialog>;
  /** Signs the account in as the program would have it after a sign-in, then reloads the page. */
  signIn(email: string): Promise<SessionData>;
  goOffline(): Promise<void>;
  goOnline(): Promise<void>;
  /** Reloads the page, as a restart of the interface (offline stays offline). */
  reload(): Promise<void>;
  /** Ends the program (or, with `crash`, kills it at once) and starts it again over the same home and
   * port, then opens the page anew. */
  restartProgram(how?: "stop" | "crash"): Promise<void>;
  /** Rows of the offline cache, read through the program's SQL bridge. */
  cache<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
  /** Saves a screenshot of the page under the build folder's screenshots; returns its path. */
  screenshot(name: string): Promise<string>;
  close(): Promise<void>;
}

export function screenshotFolder(): string {
  const folder = process.env.TAVELORN_SCREENSHOTS ?? resolve(process.cwd(), "../build/test/screenshots");
  mkdirSync(folder, { recursive: true });
  return folder;
}

/** Makes the page's online flag follow the override in session storage, from before any page script. */
function offlineOverride(key: string) {
  const online = () => window.sessionStorage.getItem(key) !== "1";
  Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: online });
}

export async function startJourney(options: JourneyOptions = {}): Promise<Journey> {
  const service = await startFakeService();
  let program: RunningServer | null = null;
  let browser: Browser | null = null;
  try {
    await service.control.reset();
    if (options.seed) await service.control.seed(options.seed);
    program = await startProgram(options.env ? { env: options.env } : {});
    browser = await launchBrowser();
    const context: BrowserContext = await browser.newContext({
      viewport: options.viewport ?? { width: 1280, height: 800 },
    });
    await context.addInitScript(offlineOverride, OFFLINE_KEY);
    const page = await context.newPage();
    return await journeyOver(program, service, browser, page, options);
  } catch (error) {
    await browser?.close();
    await program?.stop();
    await service.stop();
    throw error;
  }
}

async function journeyOver(
  firstProgram: RunningServer,
  service: FakeService,
  browser: Browser,
  page: Page,
  options: JourneyOptions,
): Promise<Journey> {
  let program = firstProgram;
  const dialogs: SeenDialog[] = [];
  const answers: DialogAnswer[] = [];
  const ready = () =>
    options.blankPage
      ? Promise.resolve()
      : (options.ready ? page.getByText(options.ready) : page.locator(".window > .status-bar")).first().waitFor();
  if (options.blankPage) {
    await page.route(
      (url) => url.origin === new URL(program.origin).origin && url.pathname === "/",
      (route) =>
        route.fulfill({ contentType: "text/html", body: "<!doctype html><title>Tavelorn</title><body></body>" }),
    );
  }

  page.on("dialog", (dialog: Dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    const answer = answers.shift();
    const act =
      answer === undefined || answer === null || answer === false
        ? dialog.type() === "alert"
          ? dialog.accept()
          : dialog.dismiss()
        : dialog.accept(typeof answer === "string" ? answer : undefined);
    void act.catch(() => undefined);
  });

  const open = async (url: string) => {
    await page.goto(url);
    await ready();
  };
  const setOnline = async (online: boolean) => {
    await page.evaluate(
      ([key, online]) => {
        if (online) window.sessionStorage.removeItem(key);
        else window.sessionStorage.setItem(key, "1");
        window.dispatchEvent(new Event(online ? "online" : "offline"));
      },
      [OFFLINE_KEY, online] as const,
    );
  };
  const bridge = () => httpTransport({ base: program.origin, token: program.token });

  await open(program.url);

  const journey: Journey = {
    get program() {
      return program;
    },
    service,
    browser,
    page,
    dialogs,
    answerDialogs: (...more) => void answers.push(...more),
    async waitForDialog(text, timeoutMs = 10_000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = dialogs.find((dialog) => dialog.message.includes(text));
        if (found) return found;
        if (Date.now() > deadline) throw new Error(`no dialog saying "${text}" (seen: ${JSON.stringify(dialogs)})`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async signIn(email) {
      const token = await service.control.createSession(email);
      const state = await service.control.state();
      const account = state.accounts.find((candidate) => candidate.email === email);
      if (!account) throw new Error(`the fake service has no account ${email}`);
      // The token first, as a sign-in in the page stores it: a page still starting may read the cached
      // account as soon as it is there, and sync with whatever token it then finds.
      await page.evaluate((token) => window.localStorage.setItem("tavelorn.token", token), token);
      await journey.cache(
        "INSERT OR REPLACE INTO account (id, email, name, role, last_synced_at) VALUES ($1, $2, $3, $4, NULL)",
        [account.id, account.email, account.name, account.role],
      );
      await journey.reload();
      // The workbench reads the cached account just after it shows; until then it acts signed out.
      if (!options.blankPage && !options.ready) {
        await page.locator(".sign-in-button", { hasNotText: "Sign in" }).waitFor({ timeout: 30_000 });
      }
      return { id: account.id, email: account.email, name: account.name, role: account.role };
    },
    goOffline: () => setOnline(false),
    goOnline: () => setOnline(true),
    async reload() {
      await page.reload();
      await ready();
    },
    async restartProgram(how = "stop") {
      const { home, port } = program;
      if (how === "crash") await program.crash();
      else await program.stop(true);
      program = await startProgram({ home, port, ...(options.env ? { env: options.env } : {}) });
      // The new address differs from the page's own only in its fragment, which would not load the page
      // again: leave it first, so the interface starts anew with the new program's token.
      await page.goto("about:blank");
      await open(program.url);
    },
    async cache<T>(query: string, values: unknown[] = []) {
      const transport = bridge();
      await transport.invoke("plugin:sql|load", { db: CACHE });
      const verb = /^\s*(select|with|pragma)\b/i.test(query) ? "select" : "execute";
      const rows = await transport.invoke(`plugin:sql|${verb}`, { db: CACHE, query, values });
      return (verb === "select" ? rows : []) as T[];
    },
    async screenshot(name) {
      const path = join(screenshotFolder(), `${name}.png`);
      // What the student sees once it has come to rest: a popover that fades in, or the colours fading into a
      // theme just switched, are shown when every fade has ended (an endless one, a spinner's, never does).
      await page.waitForFunction(() =>
        document
          .getAnimations()
          .every((fade) => fade.playState !== "running" || fade.effect?.getComputedTiming().endTime === Infinity),
      );
      await page.screenshot({ path });
      return path;
    },
    async close() {
      await browser.close();
      await program.stop();
      // A program started again was lent the first one's home, which it keeps.
      rmSync(program.home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      await service.stop();
    },
  };
  return journey;
}
