// Small pieces the screens share: how a system is named, the service's domain name, and a copy button
// that says "Copied" for a moment once the clipboard has the text.
import { useCallback, useEffect, useRef, useState } from "react";
import { serviceOrigin } from "../services/apiClient";

export const COPIED_MS = 2000;

/** "Windows", "macOS" or "Linux" for the platform words the system gives; any other word as it is. */
export function systemName(platform: string): string {
  switch (platform) {
    case "windows":
      return "Windows";
    case "macos":
      return "macOS";
    case "linux":
      return "Linux";
    default:
      return platform;
  }
}

/** The teaching service's domain name, e.g. "tavelorn.app". */
export function serviceDomain(): string {
  try {
    return new URL(serviceOrigin()).hostname;
  } catch {
    return serviceOrigin();
  }
}

/** Whether the component is still on screen: answers that arrive after it went change nothing. */
export function useStillMounted(): () => boolean {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}

/**
 * A copy action and whether it just copied: true for two seconds after the clipboard took the text. A
 * clipboard that refuses leaves it false.
 */
export function useCopied(): [boolean, (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    if (!mounted.current) return;
    if (timer.current !== null) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MS);
  }, []);

  return [copied, copy];
}
