import { useId } from "react";

/**
 * The product mark: a rounded frame around "</>", stroked with the brand gradient. Every mark owns its
 * gradient (the id comes from useId), so marks on one page never depend on each other's definitions:
 * with a shared id, unmounting the mark that happened to hold the definition would blank the others.
 */
export function BrandMark({ size = 22 }: { size?: number }) {
  // useId's text may hold characters that are awkward inside url(#…); keep letters, digits, "-" and "_".
  const gradientId = `brand-${useId().replace(/[^A-Za-z0-9_-]/g, "_")}`;
  const stroke = `url(#${gradientId})`;
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" aria-hidden="true" focusable="false">
      <defs>
        {/* Across each stroked shape, from its bottom left corner to its top right corner. */}
        <linearGradient id={gradientId} x1="0" y1="1" x2="1" y2="0">
          <stop offset="0" stopColor="var(--accent-secondary)" />
          <stop offset="1" stopColor="var(--accent-primary)" />
        </linearGradient>
      </defs>
      <g stroke={stroke} strokeWidth={1.7}>
        <rect x="2.5" y="5" width="19" height="14" rx="3.5" />
        <g strokeLinecap="round" strokeLinejoin="round">
          <path d="M9 9.5 6.5 12 9 14.5" />
          <path d="M15 9.5 17.5 12 15 14.5" />
          <path d="M12.8 8.8 11.2 15.2" />
        </g>
      </g>
    </svg>
  );
}
