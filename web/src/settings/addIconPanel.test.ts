import { afterEach, describe, expect, it, vi } from 'vitest';
import { json, rejection } from '../framework/fake-bridge';
import { bridge, type Bridge } from '../test-support';

let native: Bridge;
let svelte: typeof import('svelte');
let shown: Record<string, unknown> | undefined;
const flushSync = () => svelte.flushSync();
const focused = () => document.activeElement?.textContent?.trim() ?? document.activeElement?.getAttribute('aria-label');
const panel = () => document.querySelector('[role="dialog"]') as HTMLElement;
const press = (key: string) => {
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  flushSync();
};
const button = (text: string) => [...document.querySelectorAll('button')].find((found) => found.textContent?.trim() === text) as HTMLButtonElement;

async function open(answers: Bridge['answers'] = {}, onemoji: (text: string) => string | null = () => null): Promise<{ imports: number }> {
  native = bridge('/index.html?window=settings');
  Object.assign(native.answers, answers);
  vi.resetModules();
  svelte = await import('svelte');
  const Panel = (await import('./AddIconPanel.svelte')).default;
  document.body.innerHTML = '<div id="app"></div>';
  const counted = { imports: 0 };
  shown = svelte.mount(Panel, {
    target: document.getElementById('app') as HTMLElement,
    props: { disabled: false, onimport: () => counted.imports++, onemoji },
  });
  flushSync();
  button('添加图标').click();
  await vi.waitFor(() => expect(focused()).toBe('导入图片或动画'));
  return counted;
}

afterEach(() => {
  if (shown) void svelte.unmount(shown);
  shown = undefined;
});

// Mounting on a fresh module graph is slow on a busy machine.
describe('add-icon panel', { timeout: 15000 }, () => {
  it('moves through its choices with wrap-around, steps back with Esc and closes to the tile', async () => {
    await open();
    expect(panel().getAttribute('aria-label')).toBe('添加图标');
    press('ArrowUp');
    expect(focused()).toBe('用 Agent 制作动画');
    press('ArrowDown');
    expect(focused()).toBe('导入图片或动画');
    button('添加 Emoji').click();
    await vi.waitFor(() => expect(document.activeElement?.getAttribute('aria-label')).toBe('添加 Emoji'));
    expect(panel().getAttribute('aria-label')).toBe('添加 Emoji');
    press('Escape');
    await vi.waitFor(() => expect(focused()).toBe('添加 Emoji'));
    expect(panel().getAttribute('aria-label')).toBe('添加图标');
    press('Escape');
    expect(focused()).toBe('添加图标');
    expect(button('添加图标').getAttribute('aria-expanded')).toBe('false');
  });

  it('shows the refusal of a text that is no single emoji', async () => {
    const refused: string[] = [];
    await open({}, (text) => (refused.push(text), '请输入一个完整 Emoji。'));
    button('添加 Emoji').click();
    await vi.waitFor(() => expect(document.activeElement?.tagName).toBe('INPUT'));
    const input = document.activeElement as HTMLInputElement;
    expect(button('添加').disabled).toBe(true);
    input.value = '  🐱🐶 ';
    input.dispatchEvent(new InputEvent('input', { bubbles: true }));
    flushSync();
    press('Enter');
    expect(refused).toEqual(['🐱🐶']);
    expect(panel().querySelector('.error')?.textContent).toBe('请输入一个完整 Emoji。');
  });

  it('copies the animation instructions, and says so when that fails', async () => {
    const writeText = vi.fn((_text: string) => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await open({ agent_installation: () => json('# 安装动画技能') });
    button('用 Agent 制作动画').click();
    await vi.waitFor(() => expect(focused()).toBe('复制 Skill 安装指令'));
    button('复制 Skill 安装指令').click();
    await vi.waitFor(() => expect(button('已复制')).toBeDefined());
    expect(writeText).toHaveBeenCalledWith('# 安装动画技能');
    expect(native.calls.find((call) => call.command === 'agent_installation')?.body).toEqual({ bundle: 'animation' });

    native.answers.agent_installation = () => rejection('Agent 安装文件不完整，请重新安装 Quillet 后重试。');
    button('已复制').click();
    await vi.waitFor(() => expect(panel().querySelector('.error')?.textContent).toBe('未能复制，请重试。Agent 安装文件不完整，请重新安装 Quillet 后重试。'));
    expect(button('复制 Skill 安装指令')).toBeDefined();
  });
});
