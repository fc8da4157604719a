// Page organization helpers: the organization list and read calls, and the move change.
import { trackedInvoke } from '../framework';
import type { Change, OrganizationList, Page, PageState } from '../records';

export function listOrganization(state: PageState, query = '', offset = 0): Promise<OrganizationList> {
  return trackedInvoke<OrganizationList>('organization_list', { state, query, offset });
}

/** The read-only content of an archived or deleted page. */
export function readOrganizationPage(id: string, state: PageState): Promise<Page> {
  return trackedInvoke<Page>('organization_page', { id, state });
}

/**
 * Moves a page between collections ("restore": back to where it was deleted from). `blank`
 * names the empty daily page the native side makes when the move leaves the daily list empty.
 */
export function moveChange(
  page: { pageId: string; revision: number },
  from: PageState,
  to: PageState | 'restore',
): Change {
  return { kind: 'move', id: page.pageId, revision: page.revision, from, to, blank: crypto.randomUUID() };
}
