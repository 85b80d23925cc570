import type { AssignmentState } from "./state";

/** A small tone-coloured label with a dot; the state's sentence is its tooltip. */
export function AssignmentStatePill({ state }: { state: AssignmentState }) {
  return (
    <span className={`pill is-${state.tone}`} title={state.detail}>
      <span className="dot" />
      {state.label}
    </span>
  );
}
