// A fake teaching web service for browser and wire tests, on Node's own HTTP server. Test files
// start it in-process:
//
//   const service = await startFakeService();          // 127.0.0.1:3000
//   await service.control.seed({ accounts: [...] });
//   ...
//   await service.stop();
//
// Everything it knows lives in memory and is set through the control plane under /__test/, which
// takes and answers plain JSON without token or client header (control.ts is its typed client):
//
//   POST   /__test/reset              forget everything
//   POST   /__test/seed               Seed -> SeedResult (accounts, assignments, workspaces, installs)
//   GET    /__test/failures           the scripted failures with their remaining counts
//   POST   /__test/failures           ScriptedFailure or a list of them, tried in order
//   DELETE /__test/failures
//   POST   /__test/sessions           {email} -> {token}
//   POST   /__test/sessions/expire    {email} or {token} -> {expired}
//   POST   /__test/update             {update: SeedUpdate | null}
//   GET    /__test/log                LogEntry list; DELETE clears it
//   GET    /__test/submissions        SubmissionRecord list
//   GET    /__test/state              ServiceState
//
// The update endpoint answers as the native updater reads it (204, or 200 with the release record),
// not in an envelope; the package is served under /downloads/.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { Socket } from "node:net";
import { ServiceApi, errorReply, type Reply, type RequestContext } from "./api";
import { FakeServiceControl } from "./control";
import { ChildSet } from "./marking";
import { ControlError, ServiceStore } from "./state";
import { serviceTexts as texts } from "./texts";
import { loggedHeaders, type ActiveFailure, type LogEntry, type ScriptedFailure, type SeedUpdate } from "./types";

export interface FakeServiceOptions {
  /** The service's port (3000, see `servicePort`) when absent; 0 takes a free port. */
  port?: number;
  /** "127.0.0.1" when absent. */
  host?: string;
}

export interface FakeService {
  /** The address to reach it by, such as http://127.0.0.1:3000. */
  origin: string;
  port: number;
  host: string;
  /** A client of its control plane. */
  control: FakeServiceControl;
  /** Closes every connection, ends running markings and waits for the server to close. */
  stop(): Promise<void>;
}

const BODY_LIMIT = 8 << 20;
/** A test's own requests may seed texts far larger than the service would take from a client. */
const CONTROL_BODY_LIMIT = 512 << 20;

/**
 * The port the test build's teaching service lives on, for a test file that listens on it. Test files run
 * beside each other, and only those listed as holding this port in vitest.e2e.config.ts run one at a time.
 */
export function servicePort(): number {
  if (process.env.TAVELORN_E2E_SERVICE_PORT !== "held")
    throw new Error(
      "this test file listens on the service's port 3000: list it in vitest.e2e.config.ts's servicePortFiles",
    );
  return 3000;
}

export async function startFakeService(options: FakeServiceOptions = {}): Promise<FakeService> {
  const host = options.host ?? "127.0.0.1";
  let store = new ServiceStore();
  const children = new ChildSet();
  const api = new ServiceApi(() => store, children);
  const sockets = new Set<Socket>();
  const delays = new Set<() => void>();
  const running = new Set<Promise<void>>();
  let stopping = false;

  const wait = (ms: number) =>
    new Promise<void>((resolve) => {
      const done = () => {
        clearTimeout(timer);
        delays.delete(done);
        resolve();
      };
      const timer = setTimeout(done, ms);
      delays.add(done);
    });

  const takeFailure = (method: string, path: string): ActiveFailure | null => {
    const failure = store.failures.find(
      (candidate) =>
        candidate.remaining > 0 &&
        (candidate.method === undefined || candidate.method === "*" || candidate.method.toUpperCase() === method) &&
        pathPattern(candidate.path).test(path),
    );
    if (!failure) return null;
    failure.remaining--;
    return failure;
  };

  const handleApi = async (ctx: RequestContext, entry: LogEntry): Promise<Reply> => {
    const failure = takeFailure(ctx.method, ctx.path);
    if (!failure) return api.handle(ctx);
    entry.scripted = failure.kind;
    if (failure.delayMs !== undefined && failure.delayMs > 0) await wait(failure.delayMs);
    if (stopping) return errorReply(503, texts.serverError);
    if (failure.kind === "delay") return api.handle(ctx);
    if (failure.kind === "rewrite") {
      const reply = await api.handle(ctx);
      const body = typeof reply.body === "string" ? reply.body : reply.body.toString("utf8");
      return { ...reply, body: body.replaceAll(failure.replace, failure.with) };
    }
    if (failure.afterHandling) await api.handle(ctx);
    switch (failure.kind) {
      case "status":
        return errorReply(failure.status, failure.error ?? (failure.status >= 500 ? texts.serverError : texts.refused));
      case "expired":
        return errorReply(401, texts.sessionExpired);
      case "redirect":
        return { status: failure.status, headers: { location: failure.location }, body: "", error: null };
      case "unreadable":
        return failure.body === "empty"
          ? { status: failure.status ?? 200, headers: {}, body: "", error: null }
          : {
              status: failure.status ?? 200,
              headers: { "content-type": "text/html; charset=utf-8" },
              body: "<html><body><h1>Bad gateway</h1></body></html>",
              error: null,
            };
    }
  };

  const handleControl = (method: string, path: string, bodyText: string): Reply => {
    const body = (): unknown => {
      if (bodyText.trim() === "") return null;
      try {
        return JSON.parse(bodyText);
      } catch {
        throw new ControlError(400, "The control request body is not JSON.");
      }
    };
    const json = (data: unknown, status = 200): Reply => ({
      status,
      headers: { "content-type": "application/json; charset=utf-8" },
      body: JSON.stringify(data),
      error: null,
    });
    const route = `${method} ${path.replace(/\/+$/, "")}`;
    switch (route) {
      case "POST /__test/reset":
        store = new ServiceStore();
        return json({});
      case "POST /__test/seed":
        return json(store.seed(body() ?? {}));
      case "GET /__test/failures":
        return json(store.failures);
      case "POST /__test/failures": {
        const given = body();
        const list = (Array.isArray(given) ? given : [given]).map(checkFailure);
        store.failures.push(...list);
        return json(store.failures);
      }
      case "DELETE /__test/failures":
        store.failures = [];
        return json({});
      case "POST /__test/sessions": {
        const email = (body() as { email?: unknown } | null)?.email;
        const account = typeof email === "string" ? store.accountByEmail(email) : undefined;
        if (!account) throw new ControlError(404, `No account has the email ${String(email)}.`);
        return json({ token: store.newSession(account.id) });
      }
      case "POST /__test/sessions/expire": {
        const given = (body() ?? {}) as { email?: unknown; token?: unknown };
        const account = typeof given.email === "string" ? store.accountByEmail(given.email) : undefined;
        if (given.email !== undefined && !account)
          throw new ControlError(404, `No account has the email ${JSON.stringify(given.email)}.`);
        let expired = 0;
        for (const [token, session] of store.sessions) {
          if ((account && session.accountId === account.id) || token === given.token) {
            if (!session.expired) expired++;
            session.expired = true;
          }
        }
        return json({ expired });
      }
      case "POST /__test/update": {
        const given = (body() as { update?: SeedUpdate | null } | null)?.update ?? null;
        if (
          given !== null &&
          (typeof given.version !== "string" ||
            typeof given.signature !== "string" ||
            typeof given.packageBase64 !== "string")
        ) {
          throw new ControlError(400, "An update needs a version, a signature and packageBase64.");
        }
        store.update = given;
        return json({});
      }
      case "GET /__test/log":
        return json(store.log);
      case "DELETE /__test/log":
        store.log = [];
        return json({});
      case "GET /__test/submissions":
        return json(store.submissions);
      case "GET /__test/state":
        return json(store.snapshot());
      default:
        throw new ControlError(404, `The control plane has no ${route}.`);
    }
  };

  const respond = (res: ServerResponse, reply: Reply) => {
    if (res.destroyed || res.writableEnded) return;
    const body = typeof reply.body === "string" ? Buffer.from(reply.body, "utf8") : reply.body;
    const headers: Record<string, string | number> = { ...reply.headers };
    if (reply.status !== 204 && reply.status !== 304) headers["content-length"] = body.length;
    res.writeHead(reply.status, headers);
    res.end(reply.status === 204 || reply.status === 304 ? undefined : body);
  };

  const serve = async (req: IncomingMessage, res: ServerResponse) => {
    const method = (req.method ?? "GET").toUpperCase();
    const url = new URL(req.url ?? "/", "http://fake.invalid");
    const path = url.pathname;
    const chunks: Buffer[] = [];
    let size = 0;
    let tooLarge = false;
    const limit = path.startsWith("/__test/") ? CONTROL_BODY_LIMIT : BODY_LIMIT;
    for await (const chunk of req as AsyncIterable<Buffer>) {
      size += chunk.length;
      if (size > limit) tooLarge = true;
      else chunks.push(chunk);
    }
    const bodyText = Buffer.concat(chunks).toString("utf8");

    if (path.startsWith("/__test/")) {
      let reply: Reply;
      try {
        reply = handleControl(method, path, bodyText);
      } catch (error) {
        const status = error instanceof ControlError ? error.status : 500;
        const message = error instanceof Error ? error.message : String(error);
        reply = {
          status,
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ error: message }),
          error: message,
        };
      }
      respond(res, reply);
      return;
    }

    const headerOf = (name: string) => {
      const value = req.headers[name];
      return (Array.isArray(value) ? value.join(", ") : value) ?? null;
    };
    const entry: LogEntry = {
      seq: store.nextSeq++,
      at: new Date().toISOString(),
      method,
      path,
      headers: Object.fromEntries(loggedHeaders.map((name) => [name, headerOf(name)])) as LogEntry["headers"],
      body: parseLogged(bodyText),
      status: 0,
      error: null,
      scripted: null,
    };
    store.log.push(entry);
    const ctx: RequestContext = {
      method,
      path,
      headers: req.headers,
      bodyText,
      origin: `http://${req.headers.host ?? `${host}:${port}`}`,
    };
    const reply = tooLarge ? errorReply(413, texts.bodyTooLarge) : await handleApi(ctx, entry);
    entry.status = reply.status;
    entry.error = reply.error;
    respond(res, reply);
  };

  const server = createServer((req, res) => {
    const work = serve(req, res)
      .catch((error: unknown) => {
        console.error("fake service: request failed", error);
        respond(res, errorReply(500, texts.serverError));
      })
      .finally(() => running.delete(work));
    running.add(work);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });

  const port = await new Promise<number>((resolve, reject) => {
    server.once("error", reject);
    const wanted = options.port ?? servicePort();
    server.listen(wanted, host, () => {
      server.off("error", reject);
      const address = server.address();
      resolve(typeof address === "object" && address ? address.port : wanted);
    });
  });
  const origin = `http://${host.includes(":") ? `[${host}]` : host}:${port}`;

  return {
    origin,
    port,
    host,
    control: new FakeServiceControl(origin),
    async stop() {
      if (stopping) return;
      stopping = true;
      const closed = new Promise<void>((resolve) => server.close(() => resolve()));
      for (const finish of [...delays]) finish();
      children.close();
      await Promise.allSettled([...running]);
      server.closeAllConnections();
      for (const socket of sockets) socket.destroy();
      await closed;
    },
  };
}

function parseLogged(text: string): unknown {
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** "*" stands for any run of characters inside one segment, "**" for anything at all. */
function pathPattern(pattern: string): RegExp {
  const source = pattern
    .split("**")
    .map((part) =>
      part
        .split("*")
        .map((text) => text.replace(/[.+?^${}()|[\]\\]/g, "\\$&"))
        .join("[^/]*"),
    )
    .join(".*");
  return new RegExp(`^${source}$`);
}

function checkFailure(given: unknown): ActiveFailure {
  const failure = given as ScriptedFailure | null;
  if (!failure || typeof failure !== "object" || typeof failure.path !== "string") {
    throw new ControlError(400, "A scripted failure needs a path.");
  }
  const kinds = ["status", "unreadable", "expired", "delay", "rewrite", "redirect"];
  if (!kinds.includes(failure.kind)) throw new ControlError(400, `Unknown failure kind ${String(failure.kind)}.`);
  if (
    failure.kind === "status" &&
    !(Number.isInteger(failure.status) && failure.status >= 200 && failure.status <= 599)
  ) {
    throw new ControlError(400, "A status failure needs a status from 200 to 599.");
  }
  if (failure.kind === "unreadable" && failure.body !== "not-json" && failure.body !== "empty") {
    throw new ControlError(400, 'An unreadable failure has the body "not-json" or "empty".');
  }
  if (
    failure.kind === "rewrite" &&
    !(typeof failure.replace === "string" && failure.replace !== "" && typeof failure.with === "string")
  ) {
    throw new ControlError(400, "A rewrite needs a text to replace and a text to put in its place.");
  }
  if (
    failure.kind === "redirect" &&
    !(
      Number.isInteger(failure.status) &&
      failure.status >= 300 &&
      failure.status <= 399 &&
      typeof failure.location === "string" &&
      failure.location !== ""
    )
  ) {
    throw new ControlError(400, "A redirect needs a status from 300 to 399 and a location.");
  }
  const times = failure.times ?? 1;
  if (!Number.isInteger(times) || times < 1) throw new ControlError(400, "times must be a whole number above 0.");
  return { ...failure, remaining: times };
}
