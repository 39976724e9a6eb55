import { describe, test, expect, vi, afterEach } from 'vitest';

// The country index is built once per module, so each case loads a fresh copy.
async function fresh({ displayNames = true } = {}) {
  vi.resetModules();
  if (!displayNames) vi.stubGlobal('Intl', { ...Intl, DisplayNames: undefined });
  return import('./smartsearch.js');
}

afterEach(() => vi.unstubAllGlobals());

const st = (uuid, clickcount, extra = {}) => ({ stationuuid: uuid, name: uuid, clickcount, ...extra });

describe('splitCountry', () => {
  test.each([
    ['jazz in germany', 'jazz', 'DE'],
    ['uk talk', 'talk', 'GB'],
    ['the netherlands', '', 'NL'],
    ['rock it', 'rock it', null],
    ['rock IT', 'rock', 'IT'],
    ['south korea pop', 'pop', 'KR'],
    ['  jazz   from    France ', 'jazz', 'FR'],
    ['jazz germany rock', 'jazz germany rock', null],
    ['us', 'us', null],
    ['', '', null],
  ])('with region names: %j', async (text, rest, country) => {
    const { splitCountry } = await fresh();
    expect(splitCountry(text)).toEqual({ text: rest, country });
  });

  test.each([
    ['jazz in germany', 'jazz in germany', null],
    ['the netherlands', 'the netherlands', null],
    ['uk talk', 'talk', 'GB'],
    ['rock IT', 'rock', 'IT'],
    ['south korea pop', 'pop', 'KR'],
    ['holland', '', 'NL'],
  ])('without region names: %j', async (text, rest, country) => {
    const { splitCountry, countryName } = await fresh({ displayNames: false });
    expect(splitCountry(text)).toEqual({ text: rest, country });
    expect(countryName('DE')).toBe('DE');
  });

  test('the tables have their sizes', async () => {
    const m = await fresh();
    expect(m.COUNTRY_CODES).toHaveLength(204);
    expect(Object.keys(m.COUNTRY_ALIASES)).toHaveLength(42);
    expect(m.COMMON_WORDS).toHaveLength(26);
    expect(m.countryIndex().get('germany')).toBe('DE');
  });
});

describe('categoryFilter and searchLabel', () => {
  test.each([
    [null, {}],
    [{ by: 'tag', value: 'germany' }, { countrycode: 'DE' }],
    [{ by: 'tag', value: 'jazz' }, { tag: 'jazz', tagExact: 'true' }],
    [{ by: 'tag', value: 'jazz in germany' }, { tag: 'jazz in germany', tagExact: 'true' }],
    [{ by: 'country', value: 'FR' }, { countrycode: 'FR' }],
    [{ by: 'language', value: 'german' }, { language: 'german', languageExact: 'true' }],
    [{ by: 'topclick', value: '' }, {}],
  ])('%j', async (listing, filter) => {
    const { categoryFilter } = await fresh();
    expect(categoryFilter(listing)).toEqual(filter);
  });

  test('labels', async () => {
    const { searchLabel } = await fresh();
    expect(searchLabel('jazz in germany', null)).toBe('“jazz” · Germany');
    expect(searchLabel(' FR ', { by: 'tag', value: 'pop', label: 'Pop' })).toBe('France · Pop');
    expect(searchLabel('jazz', { by: 'language', value: 'german', label: '' })).toBe('“jazz” · german');
    expect(searchLabel('jazz', { by: 'topvote', value: '', label: 'Top voted' })).toBe('“jazz”');
  });
});

describe('smartSearch', () => {
  test.each([
    ['jazz', { by: 'tag', value: 'blues', label: 'blues' }, [
      { tag: 'blues', tagExact: 'true', name: 'jazz' },
      { tag: 'blues', tagExact: 'true', name: 'jazz' },
    ]],
    ['smooth jazz', { by: 'tag', value: 'blues' }, [
      { tag: 'blues', tagExact: 'true', name: 'smooth jazz' },
      { tag: 'blues', tagExact: 'true', name: 'smooth' },
    ]],
    ['jazz', null, [{ name: 'jazz' }, { tag: 'jazz' }]],
    ['FR', null, [{ countrycode: 'FR' }, { name: 'FR' }]],
    ['jazz in germany', null, [
      { countrycode: 'DE', name: 'jazz' },
      { countrycode: 'DE', tag: 'jazz' },
      { name: 'jazz in germany' },
    ]],
    // The listing's own country stays; the named one is not added to it.
    ['jazz uk', { by: 'country', value: 'FR' }, [
      { countrycode: 'FR', name: 'jazz' },
      { countrycode: 'FR', tag: 'jazz' },
      { countrycode: 'FR', name: 'jazz uk' },
    ]],
    ['jazz', { by: 'favorites', value: '' }, [{ name: 'jazz' }, { tag: 'jazz' }]],
  ])('%j in %j sends its queries', async (text, category, queries) => {
    const { smartSearch } = await fresh();
    const seen = [];
    await smartSearch(text, category, async (filter) => (seen.push(filter), []));
    expect(seen).toEqual(queries);
  });

  test('answers are merged by first uuid, sorted by clicks (stable), cut at 200, failures only shrink', async () => {
    const { smartSearch } = await fresh();
    const many = Array.from({ length: 250 }, (_, i) => st(`n${i}`, i % 3 === 0 ? 5 : undefined));
    let started = 0;
    const answers = [
      () => [st('a', 1), st('b', 7), st('a', 99), ...many],
      () => Promise.reject('directory down'),
      () => [st('b', 100), st('c', 7)],
    ];
    // Queries run at once: each is started before any answers.
    const query = () => {
      const k = started++;
      return new Promise((resolve) => setTimeout(resolve, 10 - k)).then(answers[k]);
    };
    const out = await smartSearch('jazz in germany', null, query);
    expect(started).toBe(3);
    expect(out).toHaveLength(200);
    expect(out.slice(0, 3).map((s) => [s.stationuuid, s.clickcount])).toEqual([['b', 7], ['c', 7], ['n0', 5]]);
    // Equal counts keep the merged order; a missing count is 0.
    expect(out.filter((s) => s.clickcount === 5).map((s) => s.stationuuid).slice(0, 3)).toEqual(['n0', 'n3', 'n6']);
    expect(new Set(out.map((s) => s.stationuuid)).size).toBe(200);
    expect(out.find((s) => s.stationuuid === 'a').clickcount).toBe(1);

    const none = await smartSearch('jazz', null, () => {
      throw new Error('bad');
    });
    expect(none).toEqual([]);
  });
});

test('quickFilter: a country and every word', async () => {
  const { quickFilter } = await fresh();
  const list = [
    st('1', 0, { name: 'Jazz FM', tags: 'smooth,jazz', country: 'Germany', countrycode: 'de' }),
    st('2', 0, { name: 'Rock One', tags: 'rock', country: 'Germany', countrycode: 'DE' }),
    st('3', 0, { name: 'Jazz Paris', tags: 'jazz', country: 'France', countrycode: 'FR' }),
  ];
  const ids = (text) => quickFilter(list, text).map((s) => s.stationuuid);
  expect(ids('jazz in germany')).toEqual(['1']);
  expect(ids('JAZZ smooth')).toEqual(['1']);
  expect(ids('germany')).toEqual(['1', '2']);
  expect(ids('jazz france')).toEqual(['3']);
  expect(ids('')).toEqual(['1', '2', '3']);
});
