import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, json, type Call } from '../framework/fake-bridge';

let calls: Call[];
let organization: typeof import('./organization');

beforeEach(async () => {
  calls = installFakeBridge({
    organization_list: () => json({ items: [], more: false }),
    organization_page: () => json({ pageId: 'p', schemaVersion: 1, revision: 2, title: '', document: null }),
  });
  vi.resetModules();
  organization = await import('./organization');
});

describe('organization helpers', () => {
  it('moveChange names the page, its revision and a fresh blank page each time', () => {
    const page = { pageId: 'page-1', revision: 7 };
    const first = organization.moveChange(page, 'archived', 'restore');
    const second = organization.moveChange(page, 'deleted', 'daily');
    const blank = (change: typeof first) => (change.kind === 'move' ? change.blank : '');
    expect(first).toEqual({ kind: 'move', id: 'page-1', revision: 7, from: 'archived', to: 'restore', blank: blank(first) });
    expect(blank(first)).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(blank(second)).not.toBe(blank(first));
  });

  it('lists and reads through the organization commands with their defaults', async () => {
    await organization.listOrganization('daily');
    await organization.listOrganization('deleted', '猫', 50);
    await organization.readOrganizationPage('p', 'archived');
    expect(calls.map((c) => [c.command, c.body])).toEqual([
      ['organization_list', { state: 'daily', query: '', offset: 0 }],
      ['organization_list', { state: 'deleted', query: '猫', offset: 50 }],
      ['organization_page', { id: 'p', state: 'archived' }],
    ]);
  });
});
