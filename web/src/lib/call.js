// A view's command helper: each call clears the view's error text, invokes the command and
// answers its result; a failure puts the error's text into the view's error text and
// answers undefined.
//
//   const call = caller((text) => (error = text));
//   const tracks = await call('library_tracks');
//   if (tracks !== undefined) ...

import { invoke } from './bridge.js';

export function caller(setError) {
  return async function call(name, args) {
    setError('');
    try {
      return await invoke(name, args);
    } catch (err) {
      setError(typeof err === 'string' ? err : String(err?.message ?? err));
      return undefined;
    }
  };
}
