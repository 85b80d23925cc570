// A JSON text parsed on one thread and handed to another in pieces: the value's long lists are taken out
// and sent after it, a number of items at a time, so that the side that receives it never takes the whole
// value in one task. Both sides are here; the threads and their messages are the caller's.

/** Where a list sits in the value: the keys and indexes that lead to it from the top. */
export type ListPath = (string | number)[];

interface TakenLists {
  /** The value with each long list replaced by an empty one. */
  shell: unknown;
  /** The lists taken out, in the order in which they go back: one that holds another comes first. */
  lists: { path: ListPath; items: unknown[] }[];
}

/**
 * Takes every list of more than `longer` items out of the value (which it changes). A list inside a long
 * list's items is taken out too, so no piece of items holds more than its own.
 */
function takeLongLists(value: unknown, longer: number): TakenLists {
  const taken: { path: ListPath; items: unknown[] }[] = [];
  const path: ListPath = [];
  // Children first: a list's items are emptied of their own long lists before the list itself is taken.
  const visit = (node: unknown): unknown => {
    if (Array.isArray(node)) {
      for (let index = 0; index < node.length; index++) {
        const item: unknown = node[index];
        if (item !== null && typeof item === "object") {
          path.push(index);
          node[index] = visit(item);
          path.pop();
        }
      }
      if (node.length <= longer) return node;
      taken.push({ path: path.slice(), items: node });
      return [];
    }
    if (node !== null && typeof node === "object") {
      const record = node as Record<string, unknown>;
      for (const key of Object.keys(record)) {
        const item = record[key];
        if (item !== null && typeof item === "object") {
          path.push(key);
          record[key] = visit(item);
          path.pop();
        }
      }
    }
    return node;
  };
  const shell = visit(value);
  // Taken children first, so the reverse puts every holder before what it holds.
  return { shell, lists: taken.reverse() };
}

/** The (emptied) list at the path in the value put together so far. */
function listAt(shell: unknown, path: ListPath): unknown[] {
  let node = shell;
  for (const key of path) node = (node as Record<string | number, unknown>)[key];
  if (!Array.isArray(node)) throw new Error(`no list at ${JSON.stringify(path)}`);
  return node;
}

/** Items of a list handed over at a time. */
const ITEMS_PER_PIECE = 1000;

export type JsonPiece =
  /** The value with its long lists emptied, and where those lists are. */
  | { kind: "shell"; shell: unknown; paths: ListPath[] }
  /** The next items of the `list`th long list. */
  | { kind: "items"; list: number; items: unknown[] }
  | { kind: "done" }
  /** The text is not JSON. */
  | { kind: "unreadable"; message: string };

/** The value of a JSON text (UTF-8, as a web answer's text is read), as pieces of at most `perPiece` items. */
export function* jsonPieces(bytes: Uint8Array, perPiece = ITEMS_PER_PIECE): Generator<JsonPiece, void, void> {
  let value: unknown;
  try {
    value = JSON.parse(new TextDecoder().decode(bytes));
  } catch (error) {
    yield { kind: "unreadable", message: error instanceof Error ? error.message : String(error) };
    return;
  }
  const { shell, lists } = takeLongLists(value, perPiece);
  yield { kind: "shell", shell, paths: lists.map(({ path }) => path) };
  for (const [list, { items }] of lists.entries()) {
    for (let at = 0; at < items.length; at += perPiece)
      yield { kind: "items", list, items: items.slice(at, at + perPiece) };
  }
  yield { kind: "done" };
}

/** Puts a value together again from its pieces, in the order they were made. */
export class JsonAssembly {
  private shell: unknown = undefined;
  private paths: ListPath[] = [];
  private readonly targets: unknown[][] = [];

  /** Takes the next piece; true once the value is whole. An unreadable text throws a SyntaxError. */
  take(piece: JsonPiece): boolean {
    switch (piece.kind) {
      case "shell":
        this.shell = piece.shell;
        this.paths = piece.paths;
        return false;
      case "items": {
        const target = (this.targets[piece.list] ??= listAt(this.shell, this.paths[piece.list]!));
        for (const item of piece.items) target.push(item);
        return false;
      }
      case "done":
        return true;
      case "unreadable":
        throw new SyntaxError(piece.message);
    }
  }

  get value(): unknown {
    return this.shell;
  }
}
