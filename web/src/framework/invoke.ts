// Command calls of the pages: the plain call, the tracked call, and the failure watch that lets
// a page prove before an update is installed that none of its work was left unfinished.
import { callCommand, type Bytes, type InvokeOptions } from './transport';

export type { Bytes, InvokeOptions } from './transport';

/** What `settlePendingCalls` fails with when a tracked call failed during the watch. */
export const UNFINISHED_WORK = '有操作未完成，请检查并重试。';

/**
 * Calls a native command. `args` is the argument object (default `{}`) or raw bytes for the
 * commands that take a binary body. Resolves with the parsed JSON result, or an ArrayBuffer
 * for commands that answer with bytes; rejects with an Error whose message is the command's
 * error text.
 */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown> | Bytes, options?: InvokeOptions): Promise<T> {
  return callCommand(command, args ?? {}, options) as Promise<T>;
}

const pending = new Set<Promise<unknown>>();
let watching = false;
let failed = false;

/** `invoke`, counted among the page's pending calls until it settles. */
export function trackedInvoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | Bytes,
  options?: InvokeOptions,
): Promise<T> {
  const call = invoke<T>(command, args, options);
  pending.add(call);
  call.then(
    () => pending.delete(call),
    () => {
      pending.delete(call);
      if (watching) failed = true;
    },
  );
  return call;
}

export function beginFailureWatch(): void {
  watching = true;
  failed = false;
}

export function endFailureWatch(): void {
  watching = false;
}

const SETTLE_PAUSE_MS = 50;

/**
 * Resolves once no tracked call is pending (calls started meanwhile are waited for too);
 * rejects with UNFINISHED_WORK when a tracked call failed while the watch was on.
 */
export async function settlePendingCalls(): Promise<void> {
  do {
    await Promise.allSettled([...pending]);
    await new Promise<void>((resolve) => setTimeout(resolve, SETTLE_PAUSE_MS));
  } while (pending.size > 0);
  if (failed) throw new Error(UNFINISHED_WORK);
}

/** A command error or any other failure as the text pages show. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
