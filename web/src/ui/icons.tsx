import type { ReactNode } from "react";

/** What every line icon takes; both go to the common frame. */
export interface IconProps {
  className?: string;
  /** Shown size in pixels (the drawing is always 24 units square). */
  size?: number;
}

/**
 * The common frame of the line icons: a 24-unit drawing at size x size pixels, stroked in the current
 * text colour so that an icon takes the colour (and tone or hover class) of the text around it.
 */
export function StrokeIcon({ className, size = 16, children }: IconProps & { children: ReactNode }) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

/** A line icon of the common frame with its drawing; it takes className and size like every icon. */
function strokeIcon(name: string, drawing: ReactNode) {
  const Icon = (props: IconProps) => <StrokeIcon {...props}>{drawing}</StrokeIcon>;
  Icon.displayName = name;
  return Icon;
}

const pagePath = "M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z";
const pageFold = "M14 3v5h5";

export const DocumentIcon = strokeIcon(
  "DocumentIcon",
  <>
    <path d={pagePath} />
    <path d={pageFold} />
  </>,
);

export const NewFileIcon = strokeIcon(
  "NewFileIcon",
  <>
    <path d={pagePath} />
    <path d={pageFold} />
    <path d="M12 11.5v6M9 14.5h6" />
  </>,
);

export const SearchIcon = strokeIcon(
  "SearchIcon",
  <>
    <circle cx="10.5" cy="10.5" r="6.5" />
    <path d="m15.5 15.5 4.5 4.5" />
  </>,
);

export const PlayIcon = strokeIcon(
  "PlayIcon",
  <path d="M7.5 5.2v13.6a.8.8 0 0 0 1.2.7l11-6.8a.8.8 0 0 0 0-1.4l-11-6.8a.8.8 0 0 0-1.2.7z" />,
);

export const BookIcon = strokeIcon(
  "BookIcon",
  <>
    <path d="M5 5.5A2.5 2.5 0 0 1 7.5 3H19v15H7.5A2.5 2.5 0 0 0 5 20.5z" />
    <path d="M5 20.5A2.5 2.5 0 0 0 7.5 21H19v-3" />
    <path d="M9 3v15" />
  </>,
);

export const ClipboardCheckIcon = strokeIcon(
  "ClipboardCheckIcon",
  <>
    <path d="M9 4.5H7a2 2 0 0 0-2 2V19a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V6.5a2 2 0 0 0-2-2h-2" />
    <rect x="9" y="2.8" width="6" height="3.6" rx="1" />
    <path d="m9 13.5 2.2 2.2 4-4.4" />
  </>,
);

const cogPath =
  "M10.31 5.21L10.66 2.49L13.34 2.49L13.69 5.21A7 7 0 0 1 15.61 6L17.78 4.33L19.67 6.22L18 8.39" +
  "A7 7 0 0 1 18.79 10.31L21.51 10.66L21.51 13.34L18.79 13.69A7 7 0 0 1 18 15.61L19.67 17.78" +
  "L17.78 19.67L15.61 18A7 7 0 0 1 13.69 18.79L13.34 21.51L10.66 21.51L10.31 18.79A7 7 0 0 1 8.39 18" +
  "L6.22 19.67L4.33 17.78L6 15.61A7 7 0 0 1 5.21 13.69L2.49 13.34L2.49 10.66L5.21 10.31" +
  "A7 7 0 0 1 6 8.39L4.33 6.22L6.22 4.33L8.39 6A7 7 0 0 1 10.31 5.21Z";

export const GearIcon = strokeIcon(
  "GearIcon",
  <>
    <path d={cogPath} />
    <circle cx="12" cy="12" r="3" />
  </>,
);

export const SunIcon = strokeIcon(
  "SunIcon",
  <>
    <circle cx="12" cy="12" r="4" />
    <path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4" />
  </>,
);

export const MoonIcon = strokeIcon("MoonIcon", <path d="M20 14.6A8.5 8.5 0 1 1 9.4 4a6.8 6.8 0 0 0 10.6 10.6z" />);

export const CheckIcon = strokeIcon("CheckIcon", <path d="m5 12.5 4.5 4.5L19 7.5" />);

export const ChevronDownIcon = strokeIcon("ChevronDownIcon", <path d="m6 9 6 6 6-6" />);

export const ChevronRightIcon = strokeIcon("ChevronRightIcon", <path d="m9 6 6 6-6 6" />);

export const CloseIcon = strokeIcon("CloseIcon", <path d="M6 6l12 12M18 6 6 18" />);

export const FolderIcon = strokeIcon(
  "FolderIcon",
  <path d="M3 7a2 2 0 0 1 2-2h4.2l2.2 2.5H19a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />,
);

export const CloudIcon = strokeIcon(
  "CloudIcon",
  <path d="M7.5 19h10a4.5 4.5 0 0 0 .6-8.96A6.5 6.5 0 0 0 5.6 11.3 3.9 3.9 0 0 0 7.5 19z" />,
);

export const TrashIcon = strokeIcon(
  "TrashIcon",
  <>
    <path d="M4 6.5h16" />
    <path d="M9 6.5V4.5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2" />
    <path d="M6 6.5l1 12.6a1.6 1.6 0 0 0 1.6 1.4h6.8a1.6 1.6 0 0 0 1.6-1.4l1-12.6" />
    <path d="M10 10.5v6M14 10.5v6" />
  </>,
);

export const RefreshIcon = strokeIcon(
  "RefreshIcon",
  <>
    <path d="M19.5 10A8 8 0 0 0 5.2 7.6L4 9" />
    <path d="M4 4.5V9h4.5" />
    <path d="M4.5 14a8 8 0 0 0 14.3 2.4L20 15" />
    <path d="M20 19.5V15h-4.5" />
  </>,
);

export const CopyIcon = strokeIcon(
  "CopyIcon",
  <>
    <rect x="8.5" y="8.5" width="12" height="12" rx="2" />
    <path d="M15.5 8.5v-3a2 2 0 0 0-2-2h-8a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h3" />
  </>,
);

export const PencilIcon = strokeIcon(
  "PencilIcon",
  <>
    <path d="M4 21h16" />
    <path d="M15 4.2a1.9 1.9 0 0 1 2.7 2.7L8.5 16.1 5 17l.9-3.5z" />
    <path d="m13.5 5.7 2.8 2.8" />
  </>,
);

export const MoreIcon = strokeIcon(
  "MoreIcon",
  <>
    <g fill="currentColor" stroke="none">
      <circle cx="6" cy="12" r="1" />
      <circle cx="12" cy="12" r="1" />
      <circle cx="18" cy="12" r="1" />
    </g>
  </>,
);

/** Two people, one in front of the other; a frame of its own that takes only a size. */
export function PeopleIcon({ size = 16 }: { size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <circle cx="9" cy="8" r="3.5" />
      <path d="M2.5 20a6.5 6.5 0 0 1 13 0" />
      <path d="M15.5 4.7a3.5 3.5 0 0 1 0 6.6" />
      <path d="M18 14.3a6.5 6.5 0 0 1 3.5 5.7" />
    </svg>
  );
}

export const SplitRightIcon = strokeIcon(
  "SplitRightIcon",
  <>
    <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
    <path d="M12 4.5v15" />
  </>,
);

export const SplitDownIcon = strokeIcon(
  "SplitDownIcon",
  <>
    <rect x="3.5" y="4.5" width="17" height="15" rx="2" />
    <path d="M3.5 12h17" />
  </>,
);

export const AlertIcon = strokeIcon(
  "AlertIcon",
  <>
    <circle cx="12" cy="12" r="8.5" />
    <path d="M12 7.5v5.5" />
    <path d="M12 16.5h.01" />
  </>,
);

/** The window-control glyphs of the title bar: 11 units shown at 11 px in the current text colour. */
function WindowGlyph({ children }: { children: ReactNode }) {
  return (
    <svg width={11} height={11} viewBox="0 0 11 11" aria-hidden="true" focusable="false">
      {children}
    </svg>
  );
}

export function MinimiseGlyph() {
  return (
    <WindowGlyph>
      <rect x="0" y="5" width="11" height="1" fill="currentColor" />
    </WindowGlyph>
  );
}

export function MaximiseGlyph() {
  return (
    <WindowGlyph>
      <rect x="0.5" y="0.5" width="10" height="10" fill="none" stroke="currentColor" />
    </WindowGlyph>
  );
}

export function CloseGlyph() {
  return (
    <WindowGlyph>
      <path d="M0 0 11 11M11 0 0 11" fill="none" stroke="currentColor" />
    </WindowGlyph>
  );
}
