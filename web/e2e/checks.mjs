// The checks of an end-to-end script: a failure it reports as such, `expect`, a named `ok` line
// and `until`, which polls a check every 50 ms and answers its first truthy value.
export class Failure extends Error {}

export function checks(name, timeout = 20000) {
  const expect = (condition, message) => {
    if (!condition) throw new Failure(message);
  };
  const ok = (text) => console.log(`${name}: ok: ${text}`);
  const until = async (what, check) => {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() > deadline) throw new Failure(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  return { expect, ok, until };
}
