// Calls one core command through the shell's bridge. Absent (undefined) arguments are left out;
// every failure arrives as an AppError record.
import { shellBridge } from './bridge';
import { backendUnavailable, normalizeError } from './errors';

export function commandArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

export async function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) throw { ...backendUnavailable };
  try {
    return (await bridge.invoke(command, commandArgs(args))) as T;
  } catch (error) {
    throw normalizeError(error);
  }
}
