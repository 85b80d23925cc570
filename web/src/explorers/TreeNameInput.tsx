import { useEffect, useRef, type SyntheticEvent } from "react";

export interface TreeNameInputProps {
  value: string;
  onChange: (value: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
}

const keepInside = (event: SyntheticEvent) => event.stopPropagation();

/**
 * The inline name field of both explorers' trees. It takes the focus with its text selected; Enter
 * submits, Escape cancels, leaving it submits; no key or press inside it reaches the row or the tree.
 */
export function TreeNameInput({ value, onChange, onSubmit, onCancel }: TreeNameInputProps) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  return (
    <input
      ref={input}
      className="tree-rename"
      value={value}
      spellCheck={false}
      aria-label="Name"
      onChange={(event) => onChange(event.target.value)}
      onBlur={onSubmit}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === "Enter") {
          event.preventDefault();
          onSubmit();
        } else if (event.key === "Escape") {
          event.preventDefault();
          onCancel();
        }
      }}
      onKeyUp={keepInside}
      onClick={keepInside}
      onDoubleClick={keepInside}
      onMouseDown={keepInside}
      onPointerDown={keepInside}
      onContextMenu={keepInside}
    />
  );
}
