// For hook tests: the offline cache's queue, tests and account kept in memory, the service's answers to
// drafts and hand-ins, and a full sync that drains the real queue logic, so that the flows run over
// the real outbound queue and account services in jsdom.
import type { SubmissionFile, SubmissionVerdict } from "../services/apiClient";
import type { NewOutboundSubmission, OutboundSubmission } from "../services/offlineStore";
import type { AssignmentTest, Account, CachedAssignment } from "../services/offlineStore";

type Row = OutboundSubmission & { sentAt: string | null };

/** A cached assignment with plain values, in the given state. */
export const assignment = (id: string, status = "in_progress"): CachedAssignment => ({
  id,
  name: `Task ${id}`,
  teacherName: "Ms Lee",
  language: "python",
  entryFileName: "main.py",
  instructionsJson: "{}",
  starterContent: "",
  totalPoints: 10,
  deadlineAt: null,
  sortOrder: 0,
  status,
  bestPoints: null,
  deadlineState: "open",
  syncedAt: "",
});

export const cache = {
  rows: [] as Row[],
  tests: new Map<string, AssignmentTest[]>(),
  account: null as Account | null,
  assignments: [] as CachedAssignment[],
  /** Every draft and hand-in the service was sent, in order. */
  sent: [] as { kind: "workspace" | "submission"; assignmentId: string; file: SubmissionFile }[],
  /** The service's answer to the next hand-ins, in order; a verdict that passes when none is left. */
  /** The service's next answers to hand-ins (null: sent, but no verdict); "complete" once they run out. */
  verdicts: [] as (SubmissionVerdict | Error | null)[],
  /** A failure for every draft while set. */
  draftFailure: null as Error | null,
  enqueueFailure: null as Error | null,
};

export function resetCache() {
  cache.rows = [];
  cache.tests = new Map();
  cache.account = null;
  cache.assignments = [];
  cache.sent = [];
  cache.verdicts = [];
  cache.draftFailure = null;
  cache.enqueueFailure = null;
}

const unsent = () =>
  cache.rows.filter((row) => row.sentAt === null).sort((a, b) => a.createdAt.localeCompare(b.createdAt));
const record = ({ sentAt: _, ...rest }: Row): OutboundSubmission => ({ ...rest });

/** The parts of the offline cache the flows and the queue use. */
export const storeFake = {
  enqueueOutboundSubmission: async (item: NewOutboundSubmission) => {
    if (cache.enqueueFailure) throw cache.enqueueFailure;
    if (item.kind === "workspace") {
      cache.rows = cache.rows.filter(
        (row) => !(row.kind === "workspace" && row.assignmentId === item.assignmentId && row.sentAt === null),
      );
    }
    cache.rows.push({
      ...item,
      attempts: 0,
      lastError: null,
      nextAttemptAt: item.createdAt,
      gaveUp: false,
      sentAt: null,
    });
  },
  listUnsentSubmissions: async () => unsent().map(record),
  listDueSubmissions: async (now: string) =>
    unsent()
      .filter((row) => !row.gaveUp && (row.nextAttemptAt === null || row.nextAttemptAt <= now))
      .map(record),
  loadUnsentSubmission: async (id: string) => {
    const row = unsent().find((r) => r.id === id);
    return row ? record(row) : null;
  },
  markSubmissionSent: async (id: string) => {
    cache.rows.find((row) => row.id === id)!.sentAt = new Date().toISOString();
  },
  recordSubmissionFailure: async (id: string, error: string, nextAttemptAt: string | null, gaveUp: boolean) => {
    const row = cache.rows.find((r) => r.id === id)!;
    Object.assign(row, { attempts: row.attempts + 1, lastError: error, nextAttemptAt, gaveUp });
  },
  retryAllSubmissions: async () => {
    for (const row of unsent()) Object.assign(row, { nextAttemptAt: null, gaveUp: false });
  },
  cancelOutboundSubmission: async (id: string) => {
    cache.rows = cache.rows.filter((row) => row.id !== id);
  },
  listAssignmentTests: async (id: string) => cache.tests.get(id) ?? [],
  listCachedProjects: async () => [],
  loadAccount: async () => cache.account,
  listCachedAssignments: async () => cache.assignments,
  saveAccount: async () => undefined,
  wipeAccountData: async () => {
    cache.rows = [];
    cache.account = null;
    cache.assignments = [];
  },
};

/** The service's side of the two sends of the queue. */
export const serviceFake = {
  syncAssignmentDraft: async (assignmentId: string, file: SubmissionFile) => {
    if (cache.draftFailure) throw cache.draftFailure;
    cache.sent.push({ kind: "workspace", assignmentId, file });
  },
  submitAssignment: async (assignmentId: string, _key: string, file: SubmissionFile) => {
    cache.sent.push({ kind: "submission", assignmentId, file });
    const answer = cache.verdicts.length > 0 ? cache.verdicts.shift()! : { completed: true };
    if (answer instanceof Error) throw answer;
    return answer;
  },
};

export const unsentRows = () => unsent().map(record);
