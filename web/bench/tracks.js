// Synthetic libraries for the benchmarks: artists with albums of numbered songs, some with
// accents, a few without album, year or duration.
const WORDS = ['Love', 'Night', 'Blue', 'Día', 'Ölen', 'River', 'Song', 'Fire', 'Heart', 'Rain', 'City', 'Moon', 'Zoë', 'Dance', 'Café', 'Stone'];

export function syntheticTracks(count, seed = 1) {
  let state = seed;
  const rand = (n) => {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    return (state >>> 8) % n;
  };
  const tracks = [];
  let album = 0;
  while (tracks.length < count) {
    const artist = `${WORDS[rand(16)]} ${WORDS[rand(16)]} ${rand(500)}`;
    const albums = 1 + rand(6);
    for (let a = 0; a < albums && tracks.length < count; a++, album++) {
      const title = rand(20) === 0 ? '' : `${WORDS[rand(16)]} ${album}`;
      const year = rand(10) === 0 ? null : 1950 + rand(75);
      const songs = 6 + rand(10);
      for (let t = 1; t <= songs && tracks.length < count; t++) {
        const id = tracks.length + 1;
        tracks.push({
          id,
          path: `/music/${artist}/${title}/${t} song ${id}.mp3`,
          title: `${WORDS[rand(16)]} ${WORDS[rand(16)]} ${id}`,
          artist,
          albumArtist: rand(8) === 0 ? 'Various Artists' : '',
          album: title,
          genre: WORDS[rand(16)],
          track: t,
          disc: rand(10) === 0 ? 2 : null,
          year,
          duration: rand(30) === 0 ? null : 60 + rand(400),
          art: rand(3) === 0 ? null : (id * 2654435761 >>> 0).toString(16).padStart(16, '0'),
        });
      }
    }
  }
  return tracks;
}
