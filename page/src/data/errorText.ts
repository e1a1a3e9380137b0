// The shell rejects with plain strings; anything else is our own fault and
// gets a generic sentence rather than an unreadable dump.
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return "Something went wrong.";
}
