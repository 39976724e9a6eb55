import { test, expect } from 'vitest';

test('the page marks itself loaded', async () => {
  await import('./main.js');
  expect(document.body.dataset.loaded).toBe('yes');
});
