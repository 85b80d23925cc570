// Output that can never be seen. When a program prints plain lines faster than the emulator can take
// them, all but the last few thousand would scroll out of the screen and its history before any frame
// showed them: the emulator's result is the same whether they pass through it or not, so they are left
// out. "Plain" is strict: printable text, tabs, carriage returns and line feeds only, starting where the
// emulator's parser is at rest, and cut right after a "\r\n", so that nothing they would do outlives them.

const ESC = 0x1b;
const BEL = 0x07;
const LF = 0x0a;
const CR = 0x0d;
const TAB = 0x09;

/**
 * Whether the emulator's parser is surely at rest (not inside an escape sequence or a control string)
 * after `data`, given whether it was before. Decided by the last escape in `data`; a C1 control after it
 * (U+0080–U+009F, two bytes in UTF-8) or anything it cannot tell counts as not at rest.
 */
export function restsAfter(data: Uint8Array, before: boolean): boolean {
  const esc = data.lastIndexOf(ESC);
  for (let at = data.indexOf(0xc2, esc + 1); at >= 0; at = data.indexOf(0xc2, at + 1)) {
    const next = data[at + 1];
    if (next === undefined || (next >= 0x80 && next <= 0x9f)) return false;
  }
  if (esc < 0) return before;
  let at = esc + 1;
  const introducer = data[at];
  if (introducer === undefined) return false;
  if (introducer === 0x5b) {
    // CSI: parameters, intermediates, then a final byte
    at++;
    while (at < data.length && data[at]! >= 0x30 && data[at]! <= 0x3f) at++;
    while (at < data.length && data[at]! >= 0x20 && data[at]! <= 0x2f) at++;
    return at < data.length && data[at]! >= 0x40 && data[at]! <= 0x7e;
  }
  // An operating-system command ends at a bell (or at the ST, an escape of its own); other strings at the ST.
  if (introducer === 0x5d) return data.indexOf(BEL, at + 1) >= 0;
  if (introducer === 0x50 || introducer === 0x58 || introducer === 0x5e || introducer === 0x5f) return false;
  while (at < data.length && data[at]! >= 0x20 && data[at]! <= 0x2f) at++;
  return at < data.length && data[at]! >= 0x30 && data[at]! <= 0x7e;
}

/** Whether `data[from, to)` holds only printable text (of any script), tabs, carriage returns and line feeds. */
function plain(data: Uint8Array, from: number, to: number): boolean {
  for (let i = from; i < to; i++) if (!plainByte(data, i)) return false;
  return true;
}

/** Whether the byte at `at` may stand in plain text: a tab, a return, a line feed or no control at all. */
function plainByte(data: Uint8Array, at: number): boolean {
  const byte = data[at]!;
  if (byte < 0x20) return byte === LF || byte === CR || byte === TAB;
  if (byte !== 0xc2) return true;
  const next = at + 1 < data.length ? data[at + 1]! : 0x80; // (what follows is unknown)
  return next < 0x80 || next > 0x9f;
}

/** What a whole piece holds, read once: a piece waits through many frames. */
interface Look {
  plain: boolean;
  feeds: number;
}

const looks = new WeakMap<Uint8Array, Look>();

/**
 * Reads a piece four bytes at a time: only a word that holds a byte below 0x20 (a line feed, say) or a
 * 0xc2 (the lead byte of a C1 control) is looked at byte by byte.
 */
function look(piece: Uint8Array): Look {
  const known = looks.get(piece);
  if (known) return known;
  const found: Look = { plain: true, feeds: 0 };
  const byByte = (from: number, to: number) => {
    for (let i = from; i < to; i++) {
      if (piece[i] === LF) found.feeds++;
      else if (found.plain && !plainByte(piece, i)) found.plain = false;
    }
  };
  // The words lie where the piece's buffer has them: the bytes before the first and after the last go one by one.
  const head = Math.min(piece.length, (4 - (piece.byteOffset & 3)) & 3);
  const count = (piece.length - head) >> 2;
  byByte(0, head);
  if (count > 0) {
    const words = new Uint32Array(piece.buffer, piece.byteOffset + head, count);
    for (let w = 0; w < count; w++) {
      const word = words[w]!;
      const c2 = word ^ 0xc2c2c2c2;
      if ((word - 0x20202020) & ~word & 0x80808080 || (c2 - 0x01010101) & ~c2 & 0x80808080) {
        byByte(head + 4 * w, head + 4 * w + 4);
      }
    }
  }
  byByte(head + 4 * count, piece.length);
  looks.set(piece, found);
  return found;
}

/** Whether a piece holds only printable text, tabs, carriage returns and line feeds. */
export function isPlain(piece: Uint8Array): boolean {
  return look(piece).plain;
}

/** Where the output can be cut: every piece before `piece`, and `piece` up to `at`, is never seen. */
export interface Cut {
  piece: number;
  at: number;
}

/**
 * The farthest cut in `pieces` after which at least `keep` line feeds follow, right after a "\r\n", with
 * everything before it plain; null where there is none (or `keep` is not positive). `keep` must be enough
 * line feeds to carry every earlier line out of the screen and its history wherever the cursor stands:
 * the history's length and twice the screen's rows.
 */
export function unseenCut(pieces: readonly Uint8Array[], keep: number): Cut | null {
  if (keep <= 0) return null;
  let feeds = 0;
  let cut: Cut | null = null;
  for (let p = pieces.length - 1; p >= 0 && !cut; p--) {
    const piece = pieces[p]!;
    // A piece whose line feeds all stay is passed over whole.
    const { feeds: within } = look(piece);
    if (feeds + within <= keep) {
      feeds += within;
      continue;
    }
    for (let at = piece.lastIndexOf(LF); at >= 0; at = at > 0 ? piece.lastIndexOf(LF, at - 1) : -1) {
      if (++feeds <= keep) continue;
      const before = at > 0 ? piece[at - 1] : pieces[p - 1]?.[pieces[p - 1]!.length - 1];
      if (before === CR) {
        cut = { piece: p, at: at + 1 };
        break;
      }
    }
  }
  if (!cut) return null;
  for (let p = 0; p <= cut.piece; p++) {
    const piece = pieces[p]!;
    if (!look(piece).plain && (p < cut.piece || !plain(piece, 0, cut.at))) return null;
  }
  return cut;
}

/**
 * What the emulator's parser will be in once it has processed everything it was handed, as far as the
 * output shows it: whether it is at rest, whether its last character is whole, and whether a scroll region
 * may be set in the active screen (which keeps lines from the history and may leave the cursor below it).
 */
export class ParserWatch {
  atRest = true;
  wholeCharacter = true;
  /** Whether the output itself asked for synchronized output (mode 2026) and has not ended it. */
  synchronized = false;
  /** Per screen (normal, alternate): a region set, or not known to be unset. */
  private regions = [false, false];
  private alternate = 0;
  /** An escape sequence the last piece ended in, read again with the next one. */
  private carried: Uint8Array | null = null;

  /** `rows`: the screen's rows now (a region of all of them is none). */
  constructor(private readonly rows: () => number = () => Infinity) {}

  get scrollRegion(): boolean {
    return this.regions[this.alternate]!;
  }

  /** Whether nothing handed so far keeps earlier plain lines from scrolling away the ordinary way. */
  get ordinary(): boolean {
    return this.atRest && this.wholeCharacter && !this.scrollRegion;
  }

  watch(piece: Uint8Array) {
    if (piece.length === 0) return;
    let data = piece;
    if (this.carried) {
      data = new Uint8Array(this.carried.length + piece.length);
      data.set(this.carried);
      data.set(piece, this.carried.length);
      this.carried = null;
    }
    for (let esc = data.indexOf(ESC); esc >= 0; esc = data.indexOf(ESC, esc + 1)) this.sequence(data, esc);
    this.atRest = restsAfter(data, this.atRest);
    this.wholeCharacter = data[data.length - 1]! < 0x80;
  }

  /** Follows the sequence at `esc` where it concerns scroll regions and screens. */
  private sequence(data: Uint8Array, esc: number) {
    if (data[esc + 1] === 0x63) {
      // a full reset
      this.regions = [false, false];
      this.alternate = 0;
      this.synchronized = false;
      return;
    }
    if (esc + 1 >= data.length || data[esc + 1] === 0x5b) {
      let at = esc + 2;
      while (at < data.length && data[at]! >= 0x20 && data[at]! <= 0x3f) at++;
      if (at >= data.length) {
        // unfinished: read again with the next piece, unless it is longer than any this watch cares about
        this.carried = data.length - esc <= 64 ? data.slice(esc) : null;
        if (!this.carried) this.regions = [true, true];
        return;
      }
      if (data[at]! < 0x20) {
        // a control inside the sequence, which the emulator carries out and goes on: not followed here
        this.regions = [true, true];
        return;
      }
      const body = String.fromCharCode(...data.subarray(esc + 2, at));
      const final = String.fromCharCode(data[at]!);
      if (final === "r" && /^[\d;]*$/.test(body)) {
        const [top = 0, bottom = 0] = body.split(";").map((n) => Number(n) || 0);
        this.regions[this.alternate] = top > 1 || (bottom !== 0 && bottom < this.rows());
      } else if (final === "p" && body === "!") {
        this.regions[this.alternate] = false; // a soft reset
      } else if ((final === "h" || final === "l") && body.startsWith("?")) {
        const modes = body.slice(1).split(";");
        if (modes.includes("2026")) this.synchronized = final === "h";
        if (modes.some((mode) => mode === "47" || mode === "1047" || mode === "1049")) {
          this.alternate = final === "h" ? 1 : 0;
          if (this.alternate) this.regions[1] = true; // whatever the alternate screen had is not known
        }
      }
    }
  }
}
