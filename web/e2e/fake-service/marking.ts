// Marking of a hand-in: the submitted file runs once per test with the machine's python3, or
// javac and java, in a fresh temporary folder, the test's input on standard input and its time
// limit; the output is compared in the desktop's normal form.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Language, TestResult } from "./types";

export interface MarkedTest {
  input: string | null;
  expectedOutput: string | null;
  points: number;
  timeoutMs: number | null;
}

export interface MarkingJob {
  language: Language;
  fileName: string;
  content: string;
  tests: MarkedTest[];
}

const DEFAULT_TIMEOUT_MS = 2000;
const COMPILE_TIMEOUT_MS = 60_000;
const OUTPUT_LIMIT = 1 << 20;

/** CR LF and CR become LF, blanks and tabs at line ends go, line feeds at the very end go. */
export function normalizeOutput(text: string): string {
  return text
    .replace(/\r\n/g, "\n")
    .replace(/\r/g, "\n")
    .split("\n")
    .map((line) => line.replace(/[ \t]+$/, ""))
    .join("\n")
    .replace(/\n+$/, "");
}

/** Whether a submitted name can be written as it is: one plain file name. */
export function isPlainFileName(name: string): boolean {
  return /^[A-Za-z0-9_][A-Za-z0-9_.\- ]{0,119}$/.test(name) && !name.includes("..");
}

interface RunOutcome {
  exitCode: number | null;
  stdout: string;
  timedOut: boolean;
  failedToStart: boolean;
}

/** The running children, so that a stopping service can end them and start no more. */
export class ChildSet {
  private readonly live = new Set<ChildProcess>();
  private closed = false;

  get isClosed(): boolean {
    return this.closed;
  }

  add(child: ChildProcess) {
    this.live.add(child);
  }

  delete(child: ChildProcess) {
    this.live.delete(child);
  }

  /** Ends every running child with whatever it started; no child starts after this. */
  close() {
    this.closed = true;
    for (const child of this.live) killGroup(child);
  }
}

function killGroup(child: ChildProcess) {
  try {
    if (child.pid !== undefined) process.kill(-child.pid, "SIGKILL");
  } catch {
    child.kill("SIGKILL");
  }
}

function runChild(
  children: ChildSet,
  program: string,
  args: string[],
  options: { cwd: string; stdin: string; timeoutMs: number },
): Promise<RunOutcome> {
  if (children.isClosed) return Promise.resolve({ exitCode: null, stdout: "", timedOut: false, failedToStart: true });
  return new Promise((resolve) => {
    const child = spawn(program, args, {
      cwd: options.cwd,
      // Its own process group, so that the time limit ends whatever the program started.
      detached: true,
      env: {
        ...process.env,
        PYTHONIOENCODING: "utf-8",
        PYTHONUTF8: "1",
        PYTHONDONTWRITEBYTECODE: "1",
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    children.add(child);
    let stdout = "";
    let overflow = false;
    let timedOut = false;
    const kill = () => killGroup(child);
    const timer = setTimeout(() => {
      timedOut = true;
      kill();
    }, options.timeoutMs);
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk: string) => {
      stdout += chunk;
      if (stdout.length > OUTPUT_LIMIT) {
        overflow = true;
        kill();
      }
    });
    child.stderr.resume();
    // A program that never reads its input closes the pipe early; that is no failure of ours.
    child.stdin.on("error", () => {});
    child.stdin.end(options.stdin);
    let settled = false;
    const finish = (outcome: RunOutcome) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      children.delete(child);
      resolve(outcome);
    };
    child.on("error", () => finish({ exitCode: null, stdout, timedOut, failedToStart: true }));
    child.on("close", (code) => finish({ exitCode: overflow ? null : code, stdout, timedOut, failedToStart: false }));
  });
}

let pythonPath: Promise<string> | null = null;

/**
 * The interpreter behind "python3", asked once: a version manager's launcher in front of it can take
 * seconds to start, which would eat the tests' time limits.
 */
function resolvePython(children: ChildSet): Promise<string> {
  pythonPath ??= runChild(children, "python3", ["-c", "import sys; sys.stdout.write(sys.executable)"], {
    cwd: tmpdir(),
    stdin: "",
    timeoutMs: COMPILE_TIMEOUT_MS,
  }).then((run) => {
    if (run.exitCode === 0 && run.stdout !== "") return run.stdout;
    pythonPath = null;
    return "python3";
  });
  return pythonPath;
}

function clampTimeout(timeoutMs: number | null): number {
  if (timeoutMs === null || !Number.isFinite(timeoutMs)) return DEFAULT_TIMEOUT_MS;
  return Math.min(120_000, Math.max(1, Math.round(timeoutMs)));
}

function passes(test: MarkedTest, run: RunOutcome): boolean {
  if (run.failedToStart || run.timedOut || run.exitCode !== 0) return false;
  return test.expectedOutput === null || normalizeOutput(run.stdout) === normalizeOutput(test.expectedOutput);
}

function result(test: MarkedTest, passed: boolean): TestResult {
  return { passed, pointsAwarded: passed ? test.points : 0, pointsAvailable: test.points };
}

/**
 * One result per test, in the given order. Throws only when the temporary folder cannot be made or
 * the program is missing from the machine (which is the service's failure, not the student's).
 */
export async function markSubmission(job: MarkingJob, children: ChildSet): Promise<TestResult[]> {
  const folder = await mkdtemp(join(tmpdir(), "fake-service-mark-"));
  try {
    await writeFile(join(folder, job.fileName), job.content, "utf8");
    let program: string;
    let args: string[];
    if (job.language === "java") {
      const compiled = await runChild(children, "javac", ["-encoding", "UTF-8", "-d", folder, job.fileName], {
        cwd: folder,
        stdin: "",
        timeoutMs: COMPILE_TIMEOUT_MS,
      });
      if (compiled.failedToStart) throw new Error("javac could not be started");
      if (compiled.exitCode !== 0) return job.tests.map((test) => result(test, false));
      program = "java";
      args = [
        "-Dfile.encoding=UTF-8",
        "-Dstdout.encoding=UTF-8",
        "-Dstderr.encoding=UTF-8",
        "-cp",
        folder,
        job.fileName.replace(/\.java$/, ""),
      ];
    } else {
      program = await resolvePython(children);
      args = [job.fileName];
    }
    const results: TestResult[] = [];
    for (const test of job.tests) {
      const run = await runChild(children, program, args, {
        cwd: folder,
        stdin: test.input ?? "",
        timeoutMs: clampTimeout(test.timeoutMs),
      });
      if (run.failedToStart) throw new Error(`${program} could not be started`);
      results.push(result(test, passes(test, run)));
    }
    return results;
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}
