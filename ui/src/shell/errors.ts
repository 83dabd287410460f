// Calls fail with the core's text; anything else thrown is shown by its message.
export function error_text(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
