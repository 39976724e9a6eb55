import { test, expect, vi } from 'vitest';

test('outside the shell the page routes itself in the classic look', async () => {
  document.body.innerHTML = '<div id="app"></div>';
  window.location.hash = '#library';
  await import('./main.js');
  await vi.waitFor(() => expect(document.body.dataset.loaded).toBe('yes'), { timeout: 20000 });
  expect([...document.body.classList].sort()).toEqual(['museum', 'with-frame']);
  expect(document.getElementById('bar').nextElementSibling.id).toBe('app');
});
