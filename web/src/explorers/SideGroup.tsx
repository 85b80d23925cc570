import { useState, type ReactNode } from "react";
import { ChevronDownIcon, ChevronRightIcon } from "../ui/icons";

export interface SideGroupProps {
  title: string;
  children: ReactNode;
  defaultOpen?: boolean;
  tone?: "default" | "success" | "cloud";
}

/** A collapsible group of the side panel; its content exists only while it is open. */
export function SideGroup({ title, children, defaultOpen = true, tone = "default" }: SideGroupProps) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <div className="side-group">
      <button
        type="button"
        className={`section-head${tone === "default" ? "" : ` is-${tone}`}`}
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        {open ? <ChevronDownIcon size={13} /> : <ChevronRightIcon size={13} />}
        {title}
      </button>
      {open ? children : null}
    </div>
  );
}
