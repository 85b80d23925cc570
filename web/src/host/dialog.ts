// Native dialogs: a notice, a yes-or-no question and the folder (or file) picker. In a browser on
// the development server there is no window to show them over, so the page asks itself: alert,
// confirm, and a prompt for a path.
import { invoke, transport } from "./runtime";

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
}

export interface ConfirmOptions extends MessageOptions {
  /** Which pair of buttons the question shows ("OkCancel" when not given). */
  buttons?: "OkCancel" | "YesNo";
  cancelLabel?: string;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** The page's own dialogs where it must answer them itself (the development server), else null. */
const ownDialogs = () => transport().pageDialogs ?? null;

function messageArgs(text: string, options: ConfirmOptions, buttons: string) {
  return {
    message: text,
    title: options.title ?? null,
    kind: options.kind ?? null,
    buttons,
    okLabel: options.okLabel ?? null,
    cancelLabel: options.cancelLabel ?? null,
  };
}

/** Shows a notice and resolves once the user has dismissed it. */
export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  const own = ownDialogs();
  if (own) {
    own.alert(text);
    return;
  }
  await invoke<boolean>("plugin:dialog|message", messageArgs(text, options, "Ok"));
}

/** Asks a question; true only when the user chose the affirmative answer. */
export async function confirm(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  const own = ownDialogs();
  if (own) return (await own.confirm(text)) === true;
  return (
    (await invoke<unknown>("plugin:dialog|message", messageArgs(text, options, options.buttons ?? "OkCancel"))) === true
  );
}

/** A typed path that begins with "~" (alone or before "/") begins at the home folder, as in a shell. */
async function fromHome(typed: string): Promise<string> {
  if (typed !== "~" && !typed.startsWith("~/")) return typed;
  return invoke<string>("expand_home_path", { path: typed });
}

/** The picker's answer as the caller asked for it: a path, a list of paths (multiple), or null. */
export function normaliseChoice(answer: unknown, multiple: boolean): string | string[] | null {
  const paths = (Array.isArray(answer) ? answer : [answer]).filter(
    (path): path is string => typeof path === "string" && path.trim() !== "",
  );
  if (paths.length === 0) return null;
  return multiple ? paths : paths[0]!;
}

/** Lets the user choose a folder or files; null when the user cancels. */
export async function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  const multiple = options.multiple === true;
  const own = ownDialogs();
  if (own) {
    const question = options.title ?? (options.directory ? "Folder path" : "File path");
    const typed = own.prompt(question, options.defaultPath ?? "")?.trim() ?? null;
    return normaliseChoice(typed === null ? null : await fromHome(typed), multiple);
  }
  const answer = await invoke<unknown>("plugin:dialog|open", {
    options: {
      directory: options.directory === true,
      multiple,
      title: options.title ?? null,
      defaultPath: options.defaultPath ?? null,
      filters: options.filters ?? null,
    },
  });
  return normaliseChoice(answer, multiple);
}

/** The folder picker: the chosen folder's path, or null when the user cancels. */
export async function pickFolder(title: string): Promise<string | null> {
  const answer = await open({ directory: true, multiple: false, title });
  return typeof answer === "string" ? answer : null;
}

/** The picker of the folder the interface works in; null when the user cancels. */
export const pickLocalFolder = () => pickFolder("Open local folder");
