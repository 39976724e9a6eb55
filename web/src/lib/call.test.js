import { test, expect, afterEach } from 'vitest';
import { mockBridge } from './bridge.js';
import { caller } from './call.js';

let unmock = () => {};
afterEach(() => unmock());

test('a call clears the error text, answers the result, and on failure sets the text and answers undefined', async () => {
  unmock = mockBridge((name, args) => {
    if (name === 'fails') throw 'that song is no longer in the library';
    return { name, args };
  });
  const errors = [];
  const call = caller((text) => errors.push(text));
  expect(await call('fails')).toBeUndefined();
  expect(await call('works', { a: 1 })).toEqual({ name: 'works', args: { a: 1 } });
  expect(errors).toEqual(['', 'that song is no longer in the library', '']);
});
