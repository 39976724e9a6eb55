// Free-text station search: finds a country named in the text (at its end, also after "in",
// "from" or "of", or at its start, or as a two-letter code), turns the text into a few
// directory filter queries, and merges their answers. Also labels a search and filters a
// station list locally.

export const COUNTRY_CODES = Object.freeze(
  (
    'AD AE AF AG AL AM AO AR AT AU AZ BA BB BD BE BF BG BH BI BJ BN BO BR BS BT BW BY BZ CA CD CF ' +
    'CG CH CI CL CM CN CO CR CU CV CY CZ DE DJ DK DM DO DZ EC EE EG ER ES ET FI FJ FM FO FR GA GB ' +
    'GD GE GH GI GL GM GN GQ GR GT GW GY HK HN HR HT HU ID IE IL IN IQ IR IS IT JM JO JP KE KG KH ' +
    'KI KM KN KP KR KW KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MG MH MK ML MM MN MO MR MT ' +
    'MU MV MW MX MY MZ NA NE NG NI NL NO NP NR NZ OM PA PE PG PH PK PL PR PS PT PW PY QA RE RO RS ' +
    'RU RW SA SB SC SD SE SG SI SK SL SM SN SO SR SS ST SV SY SZ TD TG TH TJ TL TM TN TO TR TT TV ' +
    'TW TZ UA UG US UY UZ VA VC VE VN VU WS XK YE ZA ZM ZW'
  ).split(' '),
);

export const COUNTRY_ALIASES = Object.freeze({
  usa: 'US',
  'u.s.': 'US',
  'u.s.a.': 'US',
  america: 'US',
  'united states of america': 'US',
  uk: 'GB',
  'u.k.': 'GB',
  britain: 'GB',
  'great britain': 'GB',
  england: 'GB',
  scotland: 'GB',
  wales: 'GB',
  uae: 'AE',
  emirates: 'AE',
  korea: 'KR',
  'south korea': 'KR',
  'north korea': 'KP',
  russia: 'RU',
  holland: 'NL',
  'the netherlands': 'NL',
  'czech republic': 'CZ',
  czechia: 'CZ',
  vietnam: 'VN',
  iran: 'IR',
  syria: 'SY',
  taiwan: 'TW',
  turkey: 'TR',
  turkiye: 'TR',
  türkiye: 'TR',
  'ivory coast': 'CI',
  bosnia: 'BA',
  macedonia: 'MK',
  brasil: 'BR',
  deutschland: 'DE',
  espana: 'ES',
  españa: 'ES',
  mexico: 'MX',
  méxico: 'MX',
  italia: 'IT',
  nippon: 'JP',
  lebanon: 'LB',
  liban: 'LB',
});

/** Two-letter words taken as a country code only when written in capitals. */
export const COMMON_WORDS = Object.freeze(
  'in it is at be by do my no so to me an am as id pa ma la al de co ok on or us'.split(' '),
);

const CODES = new Set(COUNTRY_CODES);
const COMMON = new Set(COMMON_WORDS);
const BEFORE_COUNTRY = new Set(['in', 'from', 'of']);
const MAX_RESULTS = 200;

function regionNames() {
  try {
    if (typeof Intl === 'undefined' || typeof Intl.DisplayNames !== 'function') return null;
    return new Intl.DisplayNames(['en'], { type: 'region' });
  } catch {
    return null;
  }
}

let index = null;

/** Lower-case country name → code: the aliases, then the English region names. */
export function countryIndex() {
  if (index) return index;
  const map = new Map(Object.entries(COUNTRY_ALIASES));
  const names = regionNames();
  if (names) {
    for (const code of COUNTRY_CODES) {
      let name;
      try {
        name = names.of(code);
      } catch {
        continue;
      }
      if (typeof name === 'string' && name !== '' && name !== code) map.set(name.toLowerCase(), code);
    }
  }
  index = map;
  return index;
}

/** The English name of a country code, or the code itself without the display-name service. */
export function countryName(code) {
  const names = regionNames();
  if (!names) return code;
  try {
    return names.of(code) || code;
  } catch {
    return code;
  }
}

function words(text) {
  const trimmed = String(text ?? '').trim();
  return trimmed === '' ? [] : trimmed.split(/\s+/);
}

function codeOf(phraseWords) {
  const phrase = phraseWords.join(' ').toLowerCase().replace(/^the\s+/, '');
  const named = countryIndex().get(phrase);
  if (named) return named;
  if (phraseWords.length !== 1) return null;
  const word = phraseWords[0];
  if (!/^[A-Za-z]{2}$/.test(word)) return null;
  const upper = word.toUpperCase();
  if (!CODES.has(upper)) return null;
  return word === upper || !COMMON.has(word.toLowerCase()) ? upper : null;
}

/** The text without a recognised country, and that country's code (or null). */
export function splitCountry(text) {
  const all = words(text);
  for (let n = Math.min(4, all.length); n >= 1; n--) {
    for (const atEnd of [true, false]) {
      const phrase = atEnd ? all.slice(all.length - n) : all.slice(0, n);
      const country = codeOf(phrase);
      if (!country) continue;
      const rest = atEnd ? all.slice(0, all.length - n) : all.slice(n);
      if (atEnd && rest.length > 0 && BEFORE_COUNTRY.has(rest[rest.length - 1].toLowerCase())) rest.pop();
      return { text: rest.join(' '), country };
    }
  }
  return { text: all.join(' '), country: null };
}

const CATEGORY_KINDS = new Set(['tag', 'country', 'language']);

/** Whether the listing is a genre, country or language listing. */
export function isCategory(listing) {
  return listing != null && CATEGORY_KINDS.has(listing.by);
}

/** The filter that keeps a search inside a category listing. */
export function categoryFilter(listing) {
  if (!listing) return {};
  const value = String(listing.value ?? '');
  switch (listing.by) {
    case 'tag': {
      // A genre that is only a country name ("germany") lists that country.
      const { text, country } = splitCountry(value);
      if (country && text === '') return { countrycode: country };
      return { tag: value, tagExact: 'true' };
    }
    case 'country':
      return { countrycode: value };
    case 'language':
      return { language: value, languageExact: 'true' };
    default:
      return {};
  }
}

/** The filter queries of a search, in the order their answers are merged. */
export function searchQueries(text, category) {
  const base = isCategory(category) ? categoryFilter(category) : {};
  const { text: rest, country } = splitCountry(text);
  const extra = country && !('countrycode' in base) ? { countrycode: country } : {};
  const whole = String(text ?? '').trim();
  const queries = [];
  if (rest !== '') {
    queries.push({ ...base, ...extra, name: rest });
    if ('tag' in base) queries.push({ ...base, ...extra, name: rest.split(' ')[0] });
    else queries.push({ ...base, ...extra, tag: rest });
  } else if (country) {
    queries.push({ ...base, countrycode: country });
  }
  // Stations whose names hold the country's name.
  if (country) queries.push({ ...base, name: whole });
  if (queries.length === 0) queries.push({ ...base, name: whole });
  return queries;
}

/**
 * Runs the queries of a search at once and merges their answers: the first station of each
 * id, by click count (ties keep their order), at most 200. A failed query adds nothing.
 */
export async function smartSearch(text, category, query) {
  const answers = await Promise.all(
    searchQueries(text, category).map((filter) =>
      Promise.resolve()
        .then(() => query(filter))
        .then(
          (list) => (Array.isArray(list) ? list : []),
          () => [],
        ),
    ),
  );
  const seen = new Set();
  const merged = [];
  for (const list of answers) {
    for (const station of list) {
      const id = station?.stationuuid;
      if (seen.has(id)) continue;
      seen.add(id);
      merged.push(station);
    }
  }
  const clicks = (s) => Number(s.clickcount) || 0;
  merged.sort((a, b) => clicks(b) - clicks(a));
  return merged.slice(0, MAX_RESULTS);
}

/** The label of a search: its words in quotes, the country's name and the category. */
export function searchLabel(text, category) {
  const { text: rest, country } = splitCountry(text);
  const parts = [
    rest !== '' ? `“${rest}”` : '',
    country ? countryName(country) : '',
    isCategory(category) ? String(category.label || category.value || '') : '',
  ].filter((part) => part !== '');
  if (parts.length === 0) return `“${String(text ?? '').trim()}”`;
  return parts.join(' · ');
}

/** The stations that match the text, without asking the directory. */
export function quickFilter(stations, text) {
  const { text: rest, country } = splitCountry(text);
  const wanted = rest.toLowerCase().split(/\s+/).filter((w) => w !== '');
  return stations.filter((station) => {
    if (country && String(station.countrycode ?? '').toUpperCase() !== country) return false;
    const hay = `${station.name ?? ''} ${station.tags ?? ''} ${station.country ?? ''}`.toLowerCase();
    return wanted.every((w) => hay.includes(w));
  });
}
