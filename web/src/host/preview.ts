// Documents shown in the interface instead of the editor: their bytes, read whole.
import { previewKindForName, type PreviewKind } from "../base/previewKind";
import { invoke } from "./runtime";

export interface FilePreview {
  root: string;
  relative: string;
  name: string;
  /** A label given by the caller: the local folder's base name. */
  context: string;
  kind: PreviewKind;
  bytes: Uint8Array;
}

function asBytes(reply: unknown): Uint8Array {
  if (reply instanceof Uint8Array) return reply;
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (Array.isArray(reply) && reply.every((n) => typeof n === "number")) return Uint8Array.from(reply);
  throw new Error("The desktop service returned an invalid document preview.");
}

export async function loadFilePreview(
  root: string,
  relative: string,
  name: string,
  context: string,
): Promise<FilePreview> {
  const kind = previewKindForName(name);
  if (!kind) throw new Error("This file type does not have an in-app preview.");
  const reply = await invoke<unknown>("read_local_file_preview", { root, relative });
  return { root, relative, name, context, kind, bytes: asBytes(reply) };
}
