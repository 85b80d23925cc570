// The load of a viewer that reads its bytes asynchronously: starts over on new inputs, and a load that
// was overtaken or whose viewer went away changes nothing when it ends.
import { useEffect, useState } from "react";
import { failureText } from "../base/failureText";

export type PreviewLoadState<T> =
  { status: "loading" } | { status: "ready"; result: T } | { status: "error"; message: string };

export function useLoad<T>(load: () => Promise<T>, inputs: readonly unknown[]): PreviewLoadState<T> {
  const [state, setState] = useState<{ inputs: readonly unknown[]; value: PreviewLoadState<T> }>({
    inputs,
    value: { status: "loading" },
  });
  useEffect(() => {
    let cancelled = false;
    load().then(
      (result) => {
        if (!cancelled) setState({ inputs, value: { status: "ready", result } });
      },
      (failure: unknown) => {
        if (!cancelled) setState({ inputs, value: { status: "error", message: failureText(failure) } });
      },
    );
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the inputs are the load's dependencies
  }, inputs);
  // A state left from earlier inputs is never shown: new inputs are loading from the first render on.
  const current = state.inputs.length === inputs.length && state.inputs.every((value, at) => value === inputs[at]);
  return current ? state.value : { status: "loading" };
}
