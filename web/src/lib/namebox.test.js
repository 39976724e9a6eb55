import { describe, test, expect, vi, afterEach } from 'vitest';
import { mount, unmount, flushSync } from 'svelte';
import NameBox from './NameBox.svelte';

describe('NameBox', () => {
  let component, target, outside;

  function open(props) {
    target = document.createElement('div');
    document.body.append(target);
    outside = vi.fn();
    // The view behind the dialog listens for keys and clicks on the window.
    window.addEventListener('keydown', outside);
    window.addEventListener('click', outside);
    const done = vi.fn();
    const close = vi.fn();
    component = mount(NameBox, { target, props: { button: 'Save', done, close, ...props } });
    flushSync();
    const field = target.querySelector('input.field');
    const buttons = () => [...target.querySelectorAll('button')];
    const confirm = () => buttons().at(-1);
    const type = (text) => {
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    };
    const press = (key) => {
      field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      flushSync();
    };
    const note = () => target.querySelector('.note')?.textContent ?? null;
    return { field, buttons, confirm, type, press, note, done, close };
  }

  afterEach(() => {
    window.removeEventListener('keydown', outside);
    window.removeEventListener('click', outside);
    unmount(component);
    target.remove();
  });

  test('the field: initial text selected and focused, 200 characters, names', () => {
    const d = open({ text: 'x'.repeat(250), noun: 'preset' });
    expect(document.activeElement).toBe(d.field);
    expect(d.field.value).toHaveLength(200);
    expect(d.field.selectionStart).toBe(0);
    expect(d.field.selectionEnd).toBe(200);
    expect(d.field.maxLength).toBe(200);
    expect(d.field.getAttribute('placeholder')).toBe('Name');
    expect(d.field.getAttribute('spellcheck')).toBe('false');
    expect(d.field.getAttribute('aria-label')).toBe('preset name');
    expect(d.buttons().map((b) => b.textContent)).toEqual(['Cancel', 'Save']);
  });

  test('a taken name, up to case and spaces, is replaced; the name keeps its case', () => {
    const d = open({ text: 'New', taken: ['Road Trip', 'Jazz'] });
    expect(d.note()).toBeNull();
    d.type('  road TRIP ');
    expect(d.note()).toBe('This replaces the playlist you already have with that name.');
    expect(d.confirm().textContent).toBe('Replace');
    d.confirm().click();
    expect(d.done).toHaveBeenCalledWith('road TRIP');
    expect(d.close).toHaveBeenCalledTimes(1);
    expect(outside).not.toHaveBeenCalled();
  });

  test('Return with the focus on Cancel cancels, on the other button confirms', () => {
    const d = open({ text: 'Road Trip', taken: ['Road Trip'] });
    const enterOn = (button) => {
      button.focus();
      button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      flushSync();
    };
    enterOn(d.buttons()[0]);
    expect(d.done).not.toHaveBeenCalled();
    expect(d.close).toHaveBeenCalledTimes(1);
    enterOn(d.confirm());
    expect(d.done).toHaveBeenCalledWith('Road Trip');
    expect(outside).not.toHaveBeenCalled();
  });

  test('a blank name cannot be confirmed; Return confirms a real one', () => {
    const d = open({ text: '' });
    expect(d.confirm().disabled).toBe(true);
    d.type('   ');
    expect(d.confirm().disabled).toBe(true);
    d.press('Enter');
    expect(d.done).not.toHaveBeenCalled();
    expect(d.close).not.toHaveBeenCalled();
    d.type(' Evening ');
    expect(d.confirm().disabled).toBe(false);
    d.press('Enter');
    expect(d.done).toHaveBeenCalledWith('Evening');
    expect(d.close).toHaveBeenCalledTimes(1);
    expect(outside).not.toHaveBeenCalled();
  });

  test('Escape, Cancel and the shade close; clicks and keys inside stay inside', () => {
    const d = open({ text: 'Mix' });
    d.press('x');
    d.field.click();
    target.querySelector('.dialog').click();
    expect(d.close).not.toHaveBeenCalled();
    expect(outside).not.toHaveBeenCalled();
    d.press('Escape');
    expect(d.close).toHaveBeenCalledTimes(1);
    d.buttons()[0].click();
    expect(d.close).toHaveBeenCalledTimes(2);
    expect(outside).not.toHaveBeenCalled();
    target.querySelector('.shade').click();
    expect(d.close).toHaveBeenCalledTimes(3);
    expect(d.done).not.toHaveBeenCalled();
  });
});
