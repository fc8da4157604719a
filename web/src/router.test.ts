import { describe, expect, it, vi } from 'vitest';
import { chooseView, islandMode, lazyModule, preloadedModule, readQuery } from './router';

const view = (search: string) => {
  const label = new URLSearchParams(search).get('window') ?? 'main';
  return chooseView(readQuery(search, label));
};

describe('the window router', () => {
  it.each([
    ['?window=clipboard&preview=1&poc=09', 'clipboard'],
    ['?window=search&poc=09', 'search'],
    ['?window=settings&preview=1', 'settings'],
    ['?window=preview&preview=1&section=appearance', 'preview'],
    ['?window=preview&preview', 'preview'],
    ['?window=preview&section=appearance', 'lab'],
    ['?window=main&poc=09&section=appearance', 'island'],
    ['?window=main&poc=01', 'island'],
    ['?window=main&poc=06&preview=1', 'preview'],
    ['?window=main&poc=07', 'lab'],
    ['?window=main&poc=9', 'lab'],
    ['?poc=05', 'island'],
    ['', 'lab'],
    ['?window=other', 'lab'],
  ])('%s shows the %s view', (search, expected) => {
    expect(view(search)).toBe(expected);
  });

  it('island mode is on for the prototype numbers of the island window only', () => {
    const on = ['01', '02', '03', '04', '05', '06', '09'].filter((poc) => islandMode(readQuery(`?poc=${poc}`, 'main')));
    expect(on).toHaveLength(7);
    expect(['', '00', '07', '08', '10', '1'].some((poc) => islandMode(readQuery(`?poc=${poc}`, 'main')))).toBe(false);
  });

  it.each([
    [null, 'appearance'],
    ['appearance', 'appearance'],
    ['about', 'updates'],
    ['licenses', 'licenses'],
    ['privacy', null],
    ['tools', null],
  ])('the settings section %s preloads %s', (section, module) => {
    expect(preloadedModule(section)).toBe(module);
  });

  it('a lazy module loads once, and again after a failed load', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue({ default: 'view' });
    const loader = lazyModule(load);
    await expect(loader()).rejects.toThrow('offline');
    await expect(loader()).resolves.toEqual({ default: 'view' });
    await loader();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
