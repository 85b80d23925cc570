/** The text shown for a failure: an error's message, else the failure itself (native commands fail with text). */
export const failureText = (failure: unknown): string => (failure instanceof Error ? failure.message : String(failure));
