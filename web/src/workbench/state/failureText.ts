/** The text shown for a failed call: an error's message, else the failure itself (native commands fail with text). */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === "string" ? failure : String(failure);
}
