// The device-flow polling loop: waits the interval GitHub asked for, asks the core whether the
// code was entered, and ends on an answer other than pending/slowDown, on the code's expiry, or as
// soon as the dialog that shows the code has closed (nothing is sent after that).
import { normalizeError, type AppError } from '../api/errors';
import type { Account, SignInPoll, SignInStart } from '../api/types';

export type PollOutcome =
  | { type: 'complete'; account: Account }
  | { type: 'message'; text: string }
  | { type: 'error'; error: AppError }
  | { type: 'stopped' };

export interface PollEnv {
  poll: (deviceCode: string) => Promise<SignInPoll>;
  isOpen: () => boolean;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

export async function pollSignIn(start: SignInStart, env: PollEnv): Promise<PollOutcome> {
  const sleep = env.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const now = env.now ?? (() => Date.now());
  const deadline = now() + start.expiresIn * 1000;
  let delay = start.interval;
  while (env.isOpen() && now() < deadline) {
    await sleep(delay * 1000);
    if (!env.isOpen()) break;
    let answer: SignInPoll;
    try {
      answer = await env.poll(start.deviceCode);
    } catch (e) {
      return { type: 'error', error: normalizeError(e) };
    }
    switch (answer.status) {
      case 'complete':
        return { type: 'complete', account: answer.account };
      case 'slowDown':
        delay = answer.interval;
        break;
      case 'pending':
        break;
      case 'denied':
        return { type: 'message', text: 'Sign-in was cancelled on GitHub.' };
      case 'expired':
        return { type: 'message', text: 'The code expired. Try again.' };
    }
  }
  return { type: 'stopped' };
}
