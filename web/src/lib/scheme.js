// Addresses in the program's private URL schemes ("art" covers, "favicon" station logos).
// The whole path is percent-encoded, so a key or a web address with "/", "?", "#" or "%"
// reaches the scheme's handler as it stands (the handlers decode it).

/** The address of `path` in `scheme`: "art://localhost/<encoded key>". */
export function schemeUrl(scheme, path) {
  return `${scheme}://localhost/${encodeURIComponent(String(path ?? ''))}`;
}
