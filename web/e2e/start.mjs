// How an end-to-end script of the real program starts: it loads the program driver (which needs
// playwright-core), takes the program's path from its first argument (the release build when
// absent) and checks the browser. A missing program fails the script (exit 1); a missing
// browser or playwright-core skips it (exit 77).
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';

export const SKIP = 77;

// `others(binary)`: further programs the script runs, as [what, path] pairs.
export async function prepareProgram(name, { others = () => [] } = {}) {
  let driver;
  try {
    driver = await import('./program.mjs');
  } catch (error) {
    console.log(`${name}: skipped: ${error.message}`);
    process.exit(SKIP);
  }
  const binary = resolve(process.argv[2] || driver.defaultBinary());
  for (const [what, path] of [['program', binary], ...others(binary)]) {
    if (!path || !existsSync(path)) {
      console.error(`${name}: FAIL: no ${what} at ${path} (build it first)`);
      process.exit(1);
    }
  }
  const missing = driver.missingPrerequisite(binary);
  if (missing) {
    console.log(`${name}: skipped: ${missing}`);
    process.exit(SKIP);
  }
  return { driver, binary };
}
