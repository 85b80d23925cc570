// The user's editor and completion settings: one current snapshot, its listeners, and its row in the
// offline cache (the whole value as one JSON text under "settings").
import { readAppSetting, writeAppSetting } from "./offlineStore";

export interface EditorSettings {
  fontSize: number;
  tabSize: number;
  insertSpaces: boolean;
  wordWrap: boolean;
  minimap: boolean;
  lineNumbers: boolean;
  bracketPairColorization: boolean;
  renderWhitespace: boolean;
  liveDiagnostics: boolean;
}

export interface CompletionSettings {
  enabled: boolean;
  snippets: boolean;
  library: boolean;
  wordBased: boolean;
  triggerOnType: boolean;
  triggerOnDot: boolean;
  acceptOnEnter: boolean;
  acceptOnTab: boolean;
  snippetsFirst: boolean;
  allowFallbackEngine: boolean;
}

export interface Settings {
  editor: EditorSettings;
  completion: CompletionSettings;
}

export type SettingsSection = keyof Settings;
export type SettingsListener = (settings: Settings) => void;

const SETTINGS_KEY = "settings";

export const defaultSettings: Readonly<Settings> = Object.freeze({
  editor: Object.freeze({
    fontSize: 13.5,
    tabSize: 4,
    insertSpaces: true,
    wordWrap: true,
    minimap: true,
    lineNumbers: true,
    bracketPairColorization: true,
    renderWhitespace: false,
    liveDiagnostics: true,
  }),
  completion: Object.freeze({
    enabled: true,
    snippets: true,
    library: true,
    wordBased: true,
    triggerOnType: true,
    triggerOnDot: true,
    acceptOnEnter: true,
    acceptOnTab: true,
    snippetsFirst: true,
    allowFallbackEngine: true,
  }),
});

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function mergeSection<T extends object>(defaults: T, stored: unknown): T {
  const merged = { ...defaults };
  if (!isRecord(stored)) return merged;
  for (const field of Object.keys(defaults) as (keyof T & string)[]) {
    if (typeof stored[field] === typeof defaults[field]) merged[field] = stored[field] as T[keyof T & string];
  }
  return merged;
}

/** The stored value over the defaults: only known fields of the default's kind count. */
export function mergeSettings(stored: unknown): Settings {
  const record = isRecord(stored) ? stored : {};
  return {
    editor: mergeSection(defaultSettings.editor, record.editor),
    completion: mergeSection(defaultSettings.completion, record.completion),
  };
}

let current: Settings = defaultSettings;
const listeners = new Set<SettingsListener>();
// Writes go out in the order of the changes, each with the whole value of its moment.
let lastWrite: Promise<unknown> = Promise.resolve();

function publish(next: Settings): Settings {
  current = next;
  for (const listener of [...listeners]) listener(next);
  return next;
}

async function store(value: Settings): Promise<Settings> {
  const text = JSON.stringify({ editor: value.editor, completion: value.completion });
  const write = lastWrite.then(() => writeAppSetting(SETTINGS_KEY, text));
  lastWrite = write.catch(() => undefined);
  await write;
  return value;
}

export const getSettings = (): Settings => current;

export async function loadSettings(): Promise<Settings> {
  const text = await readAppSetting(SETTINGS_KEY);
  if (text) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return publish(defaultSettings);
    }
    return publish(mergeSettings(parsed));
  }
  return publish(current);
}

export function updateSettings<S extends SettingsSection>(
  section: S,
  changes: Partial<Settings[S]>,
): Promise<Settings> {
  return store(publish({ ...current, [section]: { ...current[section], ...changes } }));
}

export function resetSettings(): Promise<Settings> {
  return store(publish(defaultSettings));
}

export function subscribeSettings(listener: SettingsListener): () => void {
  const own = (settings: Settings) => listener(settings);
  listeners.add(own);
  return () => listeners.delete(own);
}

/** For tests: the defaults again, without listeners. */
export function resetSettingsStore() {
  current = defaultSettings;
  listeners.clear();
  lastWrite = Promise.resolve();
}
