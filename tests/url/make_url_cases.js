// Writes url_cases.json: what the web platform's URL parser (Node's built-in URL) makes of
// each (input, base) pair. Run once with `node make_url_cases.js > url_cases.json`; the
// result is committed and read by url_test.cpp.
const cases = [
  ["http://example.com/stream"], ["HTTP://EXAMPLE.COM:80/a/../b/./c"], ["https://example.com:443/"],
  ["https://example.com:8443/x?y=1#z"], ["http://user:pa ss@host.example:8000/live"],
  ["http://a@b@c/"], ["http://[::1]:8000/"], ["http://[2001:DB8:0:0:1:0:0:1]/"],
  ["http://[::ffff:192.168.0.1]/"], ["http://[1:2:3:4:5:6:7:8]/"], ["http://[::]/"], ["http://[1::]/"],
  ["http://[1:0:0:2::3:0]/"], ["http://[::1"], ["http://[:1]/"], ["http://[1:2:3:4:5:6:7:8:9]/"],
  ["http://192.168.0.1/"], ["http://0x7f.1/"], ["http://0177.0.0.1/"], ["http://2130706433/"],
  ["http://1.2.3.4.5/"], ["http://256.0.0.1/"], ["http://1.2.3.09/"], ["http://example.1/"],
  ["http://1.2.3.4./"], ["http://0x/"], ["http://foo.0x4/"],
  ["http://bücher.example/"], ["http://EXAMPLE.com./"], ["http://xn--bcher-kva.example/"],
  ["http://ex%41mple.com/"], ["http://exa mple.com/"], ["http://exa<mple.com/"], ["http://ex%25ample/"],
  ["http://faß.example/"], ["http://日本.jp/ラジオ?曲=名#頭"],
  ["http://☕.example/"], ["http://xn--53h.example/"], ["http://💩.la/"], ["http://XN--LS8H.la/"],
  ["http://≠.example/"], ["http://Ⅸ.example/"], ["http://ÉXAMPLE.com/"], ["http://xn--zca.example/"],
  ["http://-a-.example/"], ["http://ab--c.example/"], ["http://a..b/"], ["http://x_y.example/"],
  ["http://" + "a".repeat(70) + ".example/"], ["http://xn--a.example/"], ["http://a\u200db.example/"],
  ["http://\u05d0a.example/"], ["http://xn--53h.xn--bcher-kva.example/"],
  ["http://example.com:65535/"], ["http://example.com:65536/"], ["http://example.com:0080/"],
  ["http://example.com:00000000000000000000080/"], ["http://example.com:0000000000000000000065536/"],
  ["http://example.com:000000000000000000008000/"], ["http://example.com:00000000000000000000/"],
  ["http://example.com:/"], ["http://example.com:8a/"], ["http:///example.com/"], ["http:example.com/x"],
  ["http://"], ["http://@/"], ["http://:80/"],
  ["rtsp://media.example:554/live"], ["mms://wm.example/station"], ["rtmp://x/y z"],
  ["mailto:someone@example.com"], ["data:audio/mpeg;base64,AAAA"], ["foo://host/a/../b"], ["foo:/a/../b"],
  ["foo://HOST/"], ["foo://ho st/"], ["foo://h%41/"], ["foo:///x"], ["foo:"], ["icy://radio.example:8000/"],
  ["file:///home/user/a%20b.mp3"], ["file://localhost/etc/x"], ["file:///C:/x/../y"], ["file://host/share"],
  ["gopher://example.com/1"], ["ftp://example.com:21/"], ["ws://x:80/"], ["wss://x:443/a"],
  ["http://example.com/a b?c d#e f"], ["http://example.com/\"<>`{}|^"], ["http://example.com/?'\"<>`"],
  ["foo://x/?'"], ["http://example.com/%2e/a/%2E%2e/b"], ["http://example.com/a/.."], ["http://example.com/a/."],
  ["http://example.com\\a\\b"], ["  http://example.com/\t\n x  "], ["http://example.com/#frag ment"],
  ["http://example.com?"], ["http://example.com#"], ["not a url"], ["1http://x/"], ["h+t.t-p://x/"],
  ["stream.mp3", "http://radio.example/list/playlist.m3u"],
  ["/abs/stream", "http://radio.example:8000/list/playlist.pls?x=1"],
  ["../up.aac", "http://radio.example/a/b/c.m3u"], ["?q=2", "http://radio.example/a/b?q=1#f"],
  ["#g", "http://radio.example/a/b?q=1#f"], ["", "http://radio.example/a/b?q=1#f"],
  ["//other.example/x", "https://radio.example/a"], ["http:rel", "http://radio.example/a/b"],
  ["https:rel", "http://radio.example/a/b"], ["seg-100.ts", "https://cdn.example/hls/live/index.m3u8?token=a"],
  ["./chunks/seg 1.aac", "https://cdn.example/hls/variant.m3u8"], ["\\x\\y", "http://radio.example/a/b"],
  ["rtsp://other/", "http://radio.example/a"], ["x", "mailto:a@b"], ["#x", "mailto:a@b"],
  ["x", "foo://h/a/b"], ["../../../../x", "http://h/a/b"], ["c:/x", "file:///d:/y"], ["y", "file:///C:/x"],
  ["..", "file:///C:/"], ["/", "file://host/a"], ["x", "rtsp://h:554/a/b"],
];
const out = cases.map(([input, base]) => {
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    return { input, base: base ?? null, href: u.href, host: u.hostname, port: u.port,
             pathname: u.pathname, search: u.search };
  } catch (e) {
    return { input, base: base ?? null, failure: true };
  }
});
process.stdout.write(JSON.stringify(out, null, 1) + "\n");
