// The SQL bridge: databases in the application's configuration folder, with the offline cache
// "sqlite:tavelorn.db" among them. Loading a database applies its migrations before it answers.
import { invoke } from "./runtime";

/** A value bound to $1, $2, … by its place in the list; undefined is bound as NULL. */
export type SqlValue =
  string | number | boolean | null | undefined | readonly SqlValue[] | { readonly [key: string]: SqlValue };

/** A column's value in a row: integers and reals as numbers, NULL as null, text as text, a blob as its bytes. */
export type SqlCell = string | number | null | number[];

export type SqlRow = Record<string, SqlCell>;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

function bound(values: readonly SqlValue[]): SqlValue[] {
  return values.map((value) => (value === undefined ? null : value));
}

/** Opens the database (e.g. "sqlite:tavelorn.db") and answers its handle for the other calls. */
export function load(db: string): Promise<string> {
  return invoke<string>("plugin:sql|load", { db });
}

/** The rows of a query, each keyed by column name or alias. */
export function select<T = SqlRow>(db: string, query: string, values: readonly SqlValue[] = []): Promise<T[]> {
  return invoke<T[]>("plugin:sql|select", { db, query, values: bound(values) });
}

/** Runs a statement (every statement of the text, in order). */
export async function execute(db: string, query: string, values: readonly SqlValue[] = []): Promise<ExecuteResult> {
  const [rowsAffected, lastInsertId] = await invoke<[number, number]>("plugin:sql|execute", {
    db,
    query,
    values: bound(values),
  });
  return { rowsAffected, lastInsertId };
}

export interface BatchStatement {
  query: string;
  values?: readonly SqlValue[];
}

/**
 * Runs statements in order in one transaction: all of them take effect, or (when one fails, with its
 * error) none. Answers each statement's count of changed rows and last inserted row id.
 */
export async function executeBatch(db: string, statements: readonly BatchStatement[]): Promise<ExecuteResult[]> {
  const results = await invoke<[number, number][]>("plugin:sql|execute_batch", {
    db,
    statements: statements.map(({ query, values = [] }) => ({ query, values: bound(values) })),
  });
  return results.map(([rowsAffected, lastInsertId]) => ({ rowsAffected, lastInsertId }));
}

/** Closes one database, or every open one. */
export function close(db?: string): Promise<boolean> {
  return invoke<boolean>("plugin:sql|close", db === undefined ? {} : { db });
}
