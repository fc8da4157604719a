import { describe, expect, it, vi } from 'vitest';
import { LinkPicker } from './linkPicker.svelte';
import type { CandidateList, LinkCandidate } from './menuControl.svelte';

const candidate = (pageId: string, state = 'daily'): LinkCandidate => ({ pageId, title: pageId, summary: '', revision: 1, state });

function setup(answers: Record<string, CandidateList | Error> = {}, choose: (c: LinkCandidate) => Promise<boolean> = async () => true) {
  const queryLinks = vi.fn(async (_source: string, query: string, _archived: boolean, offset: number) => {
    const answer = answers[`${query}@${offset}`];
    if (answer instanceof Error) throw answer;
    return answer ?? { items: [], more: false };
  });
  const directory = [
    { pageId: 'src', title: 'Source' },
    { pageId: 'a', title: 'A', summary: 'sa' },
  ];
  const picker = new LinkPicker({ sourcePageId: () => 'src', queryLinks, directory: () => directory, choose });
  return { picker, queryLinks, directory };
}

describe('note-link picker', () => {
  it('lists the daily pages but the source while nothing is typed, without a query', async () => {
    const { picker, queryLinks } = setup();
    await picker.load();
    expect(picker.items.map((i) => [i.pageId, i.summary, i.state, i.revision])).toEqual([['a', 'sa', 'daily', 0]]);
    expect(queryLinks).not.toHaveBeenCalled();
  });

  it('pages through the query, loading more when moving past the end', async () => {
    const { picker, queryLinks } = setup({
      'x@0': { items: [candidate('p1'), candidate('p2')], more: true },
      'x@2': { items: [candidate('p3', 'archived')], more: false },
    });
    picker.query = ' x ';
    await picker.load();
    await picker.move(1);
    expect(picker.chosen).toBe(1);
    await picker.move(1);
    expect(queryLinks).toHaveBeenLastCalledWith('src', 'x', false, 2);
    expect([picker.items.map((i) => i.pageId), picker.chosen, picker.more]).toEqual([['p1', 'p2', 'p3'], 2, false]);
    await picker.move(1);
    expect(picker.chosen).toBe(0);
  });

  it('drops the answer of an older load and shows a failure text', async () => {
    let release: (list: CandidateList) => void = () => {};
    const { picker, queryLinks } = setup({ 'b@0': new Error('查询失败') });
    queryLinks.mockImplementationOnce(() => new Promise<CandidateList>((done) => (release = done)));
    picker.query = 'a';
    const first = picker.load();
    picker.query = 'b';
    await picker.load();
    release({ items: [candidate('late')], more: false });
    await first;
    expect([picker.items, picker.error]).toEqual([[], '查询失败']);
  });

  it('reloads and says so when the chosen page changed', async () => {
    const choose = vi.fn(async () => false);
    const { picker } = setup({}, choose);
    await picker.load();
    await picker.choose();
    expect(choose).toHaveBeenCalledWith(expect.objectContaining({ pageId: 'a' }));
    expect([picker.error, picker.choosing, picker.items.length]).toEqual(['页面已改变，请重新选择', false, 1]);
  });
});
