// The animated figures drawn by the page itself: the three RunCat runners (cat, parrot, horse) on
// a 32-unit square and the ink flame on a 128-unit square, each frame one single-colour SVG
// picture. They are used as masks, so only their shape counts; holes (eyes) are cut with masks.

const r = (n: number) => Number(n.toFixed(2));
const svg = (size: number, inner: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}">${inner}</svg>`;

/** A leg from a hip: thigh and shin, angles in degrees from straight down, forward positive. */
function leg(x: number, y: number, thigh: number, shin: number, hip: number, knee: number): string {
  const rad = Math.PI / 180;
  const kx = x + thigh * Math.sin(hip * rad);
  const ky = y + thigh * Math.cos(hip * rad);
  const fx = kx + shin * Math.sin((hip + knee) * rad);
  const fy = ky + shin * Math.cos((hip + knee) * rad);
  return `M${r(x)} ${r(y)}L${r(kx)} ${r(ky)}L${r(fx)} ${r(fy)}`;
}

const turn = (i: number, n: number, shift = 0) => 2 * Math.PI * (i / n + shift);

/** The running cat: a bounding gallop, legs gathering and stretching, tail swinging. */
function cat(i: number): string {
  const t = turn(i, 5);
  const bob = -1.2 * Math.sin(t * 2);
  const stretch = 1.5 * Math.cos(t);
  const front = leg(21 + stretch / 2, 19.5 + bob, 3.6, 4, 12 + 28 * Math.sin(t), -12 + 12 * Math.cos(t));
  const front2 = leg(20 + stretch / 2, 19.5 + bob, 3.6, 4, 12 + 28 * Math.sin(t + 0.7), -12 + 12 * Math.cos(t + 0.7));
  const back = leg(10 - stretch / 2, 19 + bob, 4, 4.2, -12 - 26 * Math.sin(t + 0.4), 18 - 10 * Math.sin(t));
  const back2 = leg(11 - stretch / 2, 19 + bob, 4, 4.2, -12 - 26 * Math.sin(t + 1.1), 18 - 10 * Math.sin(t + 0.7));
  const tail = `M8.5 ${r(16 + bob)}Q${r(3 - stretch)} ${r(15 + bob)} ${r(2.5 - stretch / 2)} ${r(9 + bob + 2 * Math.sin(t))}`;
  const hy = 12.5 + bob;
  return svg(
    32,
    `<defs><mask id="m"><rect width="32" height="32" fill="#fff"/><circle cx="26" cy="${r(hy)}" r="0.9" fill="#000"/></mask></defs>` +
      `<g mask="url(#m)" fill="#000" stroke="#000" stroke-linecap="round" stroke-linejoin="round">` +
      `<ellipse cx="15.5" cy="${r(17 + bob)}" rx="${r(7.5 + stretch / 2)}" ry="4.2" stroke="none"/>` +
      `<circle cx="24.5" cy="${r(hy)}" r="3.9" stroke="none"/>` +
      `<path d="M21.2 ${r(hy - 1.5)}L22 ${r(hy - 6)}L24.4 ${r(hy - 3.4)}ZM25.2 ${r(hy - 3.6)}L27.8 ${r(hy - 5.8)}L28 ${r(hy - 1)}Z" stroke="none"/>` +
      `<path d="${front}${front2}${back}${back2}" fill="none" stroke-width="2.1"/>` +
      `<path d="${tail}" fill="none" stroke-width="1.9"/></g>`,
  );
}

/** The flying parrot: wings beating over ten frames, the long tail trailing. */
function parrot(i: number): string {
  const t = turn(i, 10);
  const bob = 1.4 * Math.sin(t + Math.PI / 2);
  const wing = 55 * Math.sin(t);
  const y = 16 + bob;
  return svg(
    32,
    `<defs><mask id="m"><rect width="32" height="32" fill="#fff"/><circle cx="23.4" cy="${r(y - 6.2)}" r="0.85" fill="#000"/></mask></defs>` +
      `<g mask="url(#m)" fill="#000">` +
      `<ellipse cx="15" cy="${r(y)}" rx="7" ry="4.3" transform="rotate(-22 15 ${r(y)})"/>` +
      `<circle cx="22" cy="${r(y - 5.5)}" r="3.6"/>` +
      `<path d="M24.6 ${r(y - 7.8)}Q28.6 ${r(y - 7.4)} 27.6 ${r(y - 3.4)}L25 ${r(y - 4.6)}Z"/>` +
      `<path d="M9.5 ${r(y + 1.5)}L1.5 ${r(y + 8 - bob)}L3.5 ${r(y + 9 - bob)}L11.5 ${r(y + 3.5)}Z"/>` +
      `<path d="M9.8 ${r(y + 2.6)}L4 ${r(y + 10.5 - bob)}L5.8 ${r(y + 10.8 - bob)}L12.5 ${r(y + 4)}Z"/>` +
      `<path d="M16 ${r(y - 1.5)}C12 ${r(y - 4)} 6 ${r(y - 5)} 2.5 ${r(y - 3)}C6 ${r(y + 0.5)} 12 ${r(y + 1)} 16 ${r(y + 0.5)}Z" transform="rotate(${r(wing)} 16 ${r(y - 0.5)})"/>` +
      `<path d="M15 ${r(y + 3.5)}l-1 3.2M18 ${r(y + 2.5)}l0.2 3.4" fill="none" stroke="#000" stroke-width="1.3" stroke-linecap="round"/></g>`,
  );
}

/** The galloping horse: legs in the four-beat order, mane and tail flowing. */
function horse(i: number): string {
  const t = turn(i, 5);
  const bob = -1 * Math.sin(t * 2);
  const y = 15 + bob;
  const legs = [
    leg(20.5, y + 2, 4.3, 4.5, 40 * Math.sin(t), -45 * Math.max(0, Math.cos(t))),
    leg(19, y + 2.3, 4.3, 4.5, 40 * Math.sin(t + 0.9), -45 * Math.max(0, Math.cos(t + 0.9))),
    leg(8.5, y + 1.8, 4.3, 4.6, -35 * Math.sin(t + 2.2), 40 * Math.max(0, Math.sin(t + 2.2))),
    leg(10, y + 2.2, 4.3, 4.6, -35 * Math.sin(t + 3.1), 40 * Math.max(0, Math.sin(t + 3.1))),
  ].join('');
  const tail = `M5.5 ${r(y - 1.5)}Q1.5 ${r(y - 1 + 1.5 * Math.sin(t))} 1 ${r(y + 5 + 1.5 * Math.sin(t + 1))}`;
  return svg(
    32,
    `<defs><mask id="m"><rect width="32" height="32" fill="#fff"/><circle cx="26.3" cy="${r(y - 8)}" r="0.75" fill="#000"/></mask></defs>` +
      `<g mask="url(#m)" fill="#000" stroke="#000" stroke-linecap="round" stroke-linejoin="round">` +
      `<ellipse cx="14" cy="${r(y)}" rx="8.8" ry="4" stroke="none"/>` +
      `<path d="M18.5 ${r(y - 2.5)}L23.5 ${r(y - 9)}L26.5 ${r(y - 8)}L23 ${r(y + 1.5)}Z" stroke="none"/>` +
      `<ellipse cx="26.8" cy="${r(y - 7.2)}" rx="3.6" ry="1.9" transform="rotate(28 26.8 ${r(y - 7.2)})" stroke="none"/>` +
      `<path d="M24.2 ${r(y - 9.4)}L24.6 ${r(y - 12.4)}L26 ${r(y - 9.6)}Z" stroke="none"/>` +
      `<path d="M23.3 ${r(y - 9.6)}Q${r(20.5 - bob)} ${r(y - 8)} 19.5 ${r(y - 3.8)}" fill="none" stroke-width="1.6"/>` +
      `<path d="${legs}" fill="none" stroke-width="1.8"/>` +
      `<path d="${tail}" fill="none" stroke-width="2.2"/></g>`,
  );
}

/** The ink flame: a flickering tongue of fire with two eyes, its tip swaying over eight frames. */
function flame(i: number): string {
  const t = turn(i, 8);
  const sway = 9 * Math.sin(t);
  const lift = 6 * Math.sin(t * 2);
  const tipX = 64 + sway;
  const tipY = 16 - lift;
  const side = 3 * Math.cos(t);
  const body =
    `M64 118C36 118 22 100 24 80C26 62 38 52 46 ${r(40 + side)}` +
    `C${r(48 + sway / 3)} 54 56 58 58 50C60 38 ${r(tipX - 6)} ${r(tipY + 18)} ${r(tipX)} ${r(tipY)}` +
    `C${r(tipX + 10)} ${r(tipY + 22)} 104 ${r(48 - side)} 104 80C104 102 90 118 64 118Z`;
  const spark = (x: number, y: number, size: number, phase: number) => {
    const up = ((i / 8 + phase) % 1) * 18;
    return `<circle cx="${r(x + 3 * Math.sin(t + phase * 6))}" cy="${r(y - up)}" r="${r(size * (1 - up / 24))}"/>`;
  };
  return svg(
    128,
    `<defs><mask id="m"><rect width="128" height="128" fill="#fff"/><g fill="#000">` +
      `<ellipse cx="${r(53 + sway / 6)}" cy="88" rx="4.6" ry="${r(5.4 - (i === 5 ? 4 : 0))}"/>` +
      `<ellipse cx="${r(75 + sway / 6)}" cy="88" rx="4.6" ry="${r(5.4 - (i === 5 ? 4 : 0))}"/>` +
      `<path d="M${r(58 + sway / 6)} 101q6 5 12 0" fill="none" stroke="#000" stroke-width="3.2" stroke-linecap="round"/>` +
      `</g></mask></defs><g fill="#000"><path d="${body}" mask="url(#m)"/>` +
      spark(30, 44, 4, 0.2) +
      spark(98, 36, 3.2, 0.65) +
      `</g>`,
  );
}

const url = (picture: string) => `data:image/svg+xml,${encodeURIComponent(picture)}`;

const frames = (draw: (i: number) => string, count: number) => Array.from({ length: count }, (_, i) => url(draw(i)));

/** Frame pictures (data URLs) of the figures this module draws, by figure id. */
export const DRAWN_FRAMES: Readonly<Record<'cat' | 'parrot' | 'horse' | 'flame', readonly string[]>> = {
  cat: frames(cat, 5),
  parrot: frames(parrot, 10),
  horse: frames(horse, 5),
  flame: frames(flame, 8),
};

/** The SVG text of one drawn frame, for tests and previews. */
export const drawnFrame = (id: keyof typeof DRAWN_FRAMES, i: number): string =>
  ({ cat, parrot, horse, flame })[id](i);
