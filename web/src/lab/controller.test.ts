import { describe, expect, it } from 'vitest';
import { deferred, type Deferred } from '../framework/fake-bridge';
import { SampleController, TEXT, defaultSnapshot, type DispatchResult, type SampleAction, type SampleView } from './controller';

// A controller whose dispatches wait for the test to answer them.
function setup(savedRevision: number | null = null) {
  const sent: { action: SampleAction; answer: Deferred<DispatchResult> }[] = [];
  const views: SampleView[] = [];
  const controller = new SampleController(
    (action) => {
      const answer = deferred<DispatchResult>();
      sent.push({ action, answer });
      return answer.promise;
    },
    (view) => views.push(view),
    null,
    { mode: 'expanded', intent: 4, savedRevision },
  );
  const last = () => views[views.length - 1]!;
  return { controller, sent, last };
}

const saved = (intent: number, requestId: string, revision: number): DispatchResult => ({
  outcome: 'saved',
  state: { mode: 'collapsed', intent, savedRevision: revision },
  requestId,
  pageId: 'sample-page',
  revision,
});

describe('SampleController', () => {
  it('starts saved only when the host saved this revision', () => {
    expect(setup(0).last().status).toBe('saved');
    expect(setup(null).last().status).toBe('dirty');
  });

  it('collapses once the host confirms exactly what was sent', async () => {
    const { controller, sent, last } = setup();
    controller.edit('text', 'new text');
    const collapsing = controller.collapse();
    expect(last().status).toBe('saving');
    expect(sent[0]!.action).toEqual({ type: 'collapse', intent: 5, requestId: 'sample-5-1', snapshot: { ...defaultSnapshot(), revision: 1, text: 'new text' } });
    sent[0]!.answer.resolve(saved(5, 'sample-5-1', 1));
    await collapsing;
    expect(last()).toMatchObject({ mode: 'collapsed', status: 'saved', error: null });
  });

  it.each([
    ['another request named', saved(5, 'sample-9-0', 0), TEXT.receiptStale],
    ['stale', { ...saved(5, 'sample-5-0', 0), outcome: 'stale' as const }, TEXT.receiptStale],
    ['failed', { ...saved(5, 'sample-5-0', 0), outcome: 'failed' as const }, TEXT.saveFailed],
    ['the host not collapsed', { ...saved(5, 'sample-5-0', 0), state: { mode: 'expanded' as const, intent: 5, savedRevision: 0 } }, TEXT.receiptStale],
  ])('stays expanded with the text when the answer is %s', async (_, answer, text) => {
    const { controller, sent, last } = setup();
    const collapsing = controller.collapse();
    sent[0]!.answer.resolve(answer);
    await collapsing;
    expect(last()).toMatchObject({ mode: 'expanded', status: 'error', error: text });
    expect(last().snapshot.text).toBe(defaultSnapshot().text);
  });

  it('reports a call that fails for the current intent', async () => {
    const { controller, sent, last } = setup();
    const collapsing = controller.collapse();
    sent[0]!.answer.reject(new Error('gone'));
    await collapsing;
    expect(last().error).toBe(TEXT.saveUnconfirmed);
    const expanding = controller.expand();
    sent[1]!.answer.reject(new Error('gone'));
    await expanding;
    expect(last().error).toBe(TEXT.expandFailed);
  });

  it('ignores the answer of a collapse overtaken by typing, and expands again', async () => {
    const { controller, sent, last } = setup();
    const collapsing = controller.collapse();
    controller.edit('title', 'typed meanwhile');
    expect(sent[1]!.action).toEqual({ type: 'expand', intent: 6 });
    sent[0]!.answer.resolve(saved(5, 'sample-5-0', 0));
    await collapsing;
    expect(last()).toMatchObject({ mode: 'expanded', status: 'dirty', error: null });
    expect(last().snapshot).toMatchObject({ title: 'typed meanwhile', revision: 1 });
  });

  it('does nothing for an unchanged value', () => {
    const { controller, last } = setup(0);
    controller.edit('title', defaultSnapshot().title);
    expect(last()).toMatchObject({ status: 'saved', snapshot: { revision: 0 } });
  });
});
