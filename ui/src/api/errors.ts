// The error record every failed call turns into. The core rejects with its serialised AppError;
// anything else (the shell's plain-text refusals, a thrown Error) becomes an `internal` error.

export interface AppError {
  kind: string;
  message: string;
  detail?: string;
  recovery?: string[];
}

export function isAppError(value: unknown): value is AppError {
  return (
    typeof value === 'object' &&
    value !== null &&
    'kind' in value &&
    'message' in value
  );
}

export function normalizeError(value: unknown): AppError {
  if (isAppError(value)) return value;
  const detail = value instanceof Error ? value.message : String(value);
  return { kind: 'internal', message: 'The app could not complete the request.', detail };
}

export const backendUnavailable: AppError = {
  kind: 'internal',
  message: 'The desktop backend is not available.',
  detail: 'Start the page through the program (tessellary, or tessellary --serve for a browser) so that its bridge is present.',
};
