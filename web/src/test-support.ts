// Test helpers of the page frame: a colour-scheme preference the test changes, and a bridge
// whose answers a test can swap while the page runs.
import { vi } from 'vitest';
import { FakeSocket, installFakeBridge, rejection, type Answer, type Call } from './framework/fake-bridge';

export function fakeColorScheme(light: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return light;
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', (media: string) =>
    media === '(prefers-color-scheme: light)' ? query : { matches: false, addEventListener() {}, removeEventListener() {} },
  );
  return {
    set(value: boolean) {
      light = value;
      for (const listener of listeners) listener();
    },
    listeners,
  };
}

export interface Bridge {
  calls: Call[];
  answers: Record<string, Answer>;
  socket: () => FakeSocket;
}

/** A fake bridge whose sockets open at once; commands without an answer are "not built yet". */
export function bridge(path: string): Bridge {
  const answers: Record<string, Answer> = {};
  const calls = installFakeBridge(
    new Proxy(answers, {
      get: (target, command: string) => target[command] ?? (() => rejection(`not built yet: ${command}`)),
    }),
    path,
  );
  FakeSocket.autoAccept = true;
  return { calls, answers, socket: () => FakeSocket.last() };
}
