// The controls of the settings screen's rows: a switch, a number field, a drop-down and a reading.
import { useState } from "react";

export type ReadingTone = "success" | "warning" | "idle";

export function Switch({
  label,
  on,
  disabled = false,
  onChange,
}: {
  label: string;
  on: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={`setting-switch${on ? " is-on" : ""}`}
      disabled={disabled}
      onClick={() => onChange(!on)}
    >
      <span className="setting-switch-knob" />
    </button>
  );
}

export const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/**
 * A number field that leaves what the user types alone while it has the focus: a number inside the
 * range is saved as it is typed, and on leaving the field the text is read (empty as 0), clamped and
 * saved, and the field shows the saved value again. Text that is not a number is dropped then.
 */
export function NumberField({
  label,
  value,
  min,
  max,
  step = 1,
  unit,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  onChange: (value: number) => void;
}) {
  // The text being typed; null while the field shows the saved value.
  const [draft, setDraft] = useState<string | null>(null);

  const save = (next: number) => {
    if (next !== value) onChange(next);
  };

  return (
    <span className="setting-number-wrap">
      <input
        type="number"
        className="setting-number"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={draft ?? String(value)}
        onChange={(event) => {
          const text = event.target.value;
          setDraft(text);
          const typed = Number(text);
          if (text.trim() !== "" && Number.isFinite(typed) && typed >= min && typed <= max) save(typed);
        }}
        onBlur={(event) => {
          if (draft === null) return;
          setDraft(null);
          // A half-typed number ("1e") reads as empty but is no number: keep the saved value.
          if (event.target.validity.badInput) return;
          const typed = draft.trim() === "" ? 0 : Number(draft);
          if (Number.isFinite(typed)) save(clamp(typed, min, max));
        }}
      />
      {unit ? <span className="setting-number-suffix">{unit}</span> : null}
    </span>
  );
}

export function Choice<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
}) {
  return (
    <select
      className="setting-select"
      aria-label={label}
      value={value}
      onChange={(event) => onChange(event.target.value as T)}
    >
      {options.map(([option, text]) => (
        <option key={option} value={option}>
          {text}
        </option>
      ))}
    </select>
  );
}

/** A value as text, or with a tone as a pill with a dot before it. */
export function Reading({ text, tone }: { text: string; tone?: ReadingTone | undefined }) {
  if (!tone) return <span className="setting-reading">{text}</span>;
  return (
    <span className={`pill is-${tone}`}>
      <span className="dot" aria-hidden="true" />
      {text}
    </span>
  );
}
