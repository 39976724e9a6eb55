#!/usr/bin/env python3
"""A loopback lab of radio stations for the stream tests.

Usage: station_lab.py FIXTURES_DIR [HEADS_LOG]. Listens on 127.0.0.1 (a free port), prints the
port on the first line of standard output, and serves until killed. With HEADS_LOG, the head
of every request is appended to that file as one JSON line: {"line": request line,
"headers": [[name, value], ...]} in the order received.

Like a real server, the ICY streams interleave metadata (and send "icy-metaint") only when
the request asks for it with "Icy-MetaData: 1". Every path but /live sends its bytes at once.
Every station is a path:

  /icy?metaint=N&titles=A|B&type=T  ICY stream of long.mp3 (looped), a title block every N
                                    bytes, the titles in turn, each twice
  /legacy?metaint=N&titles=A        "ICY 200 OK" head, then as /icy (curl refuses it)
  /legacy-list                      "ICY 200 OK" with an M3U body whose entry is relative
  /legacy-302, /legacy-404          the HTTP status line given to every request
  /loop                             redirects to itself forever
  /chain?to=URL&n=K                 redirects K times, then to URL
  /redirect?to=URL                  one redirect (URL may be any scheme)
  /list?body=TEXT&type=T            a playlist body (TEXT percent-encoded)
  /live?file=F&kbps=K&type=T        the fixture F (a leading ID3v2 tag dropped, looped), started
                                    mid-frame, a 64 KB burst, then paced at K kbit/s
  /sub/list.m3u                     an M3U whose entry "stream" is relative
  /sub/stream                       an ICY stream without metadata
  /html                             a web page served as audio/mpeg
  /status?code=N                    an empty answer with that status
  /drop?after=N                     N bytes of the stream, then the connection closes
  /stall?after=N                    N bytes, then silence with the connection open
  /slowhead                         accepts, then says nothing
  /drip?every=S                     a playlist body that sends one byte every S seconds
  /big-list                         a 300,000-byte playlist with its entry past 262,144
  /big-list?entry=URL               a playlist whose entry URL ends at byte 262,144, "zzz"
                                    right after it (read further, the entry would differ)
  /hls/master.m3u8                  audio and video variants
  /hls/live.m3u8                    a live media playlist that grows by a segment per load
  /hls/failing.m3u8?fail=K          a live list whose reloads 1 to K answer 500
  /hls/failing.m3u8?fails=1,2,5     the same with the given reloads answering 500
  /hls/segN.ts                      segment N (a tone of 300 + 100 N Hz, MPEG-TS with AAC)
  /hls/moved-master.m3u8            a master whose audio variant is moved.m3u8
  /hls/nested-master.m3u8           a master whose only variant is master.m3u8
  /hls/moved.m3u8                   redirects to /hls/elsewhere/live.m3u8 (a separate live list)
  /hls/elsewhere/here-segN.ts       the same segments, only under the redirected folder
"""
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FIXTURES = sys.argv[1]
HEADS = sys.argv[2] if len(sys.argv) > 2 else None
AUDIO = open(os.path.join(FIXTURES, "long.mp3"), "rb").read()
BURST = 65536
SEGMENTS = 12
LIVE_START = 5
live_loads = {}
lock = threading.Lock()


def icy_bytes(metaint, titles, total):
    """The first `total` bytes of an endless ICY stream."""
    out = bytearray()
    pos = 0
    k = 0
    while len(out) < total:
        if metaint == 0:
            out += AUDIO
            continue
        chunk = bytearray()
        while len(chunk) < metaint:
            take = min(metaint - len(chunk), len(AUDIO) - pos)
            chunk += AUDIO[pos:pos + take]
            pos = (pos + take) % len(AUDIO)
        out += chunk
        if titles:
            text = ("StreamTitle='%s';" % titles[(k // 2) % len(titles)]).encode("utf-8")
            blocks = (len(text) + 15) // 16
            out += bytes([blocks]) + text + b"\0" * (blocks * 16 - len(text))
        else:
            out += b"\0"
        k += 1
    return bytes(out[:total])


def without_id3(data):
    """The bytes after a leading ID3v2 tag (its size is four 7-bit bytes)."""
    if data[:3] != b"ID3" or len(data) < 10:
        return data
    size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
    return data[10 + size + (10 if data[5] & 0x10 else 0):]


def mid_frame(data):
    """An offset a third of the way in that does not start a frame (no 0xFF sync byte)."""
    at = len(data) // 3
    while data[at] == 0xFF or data[at - 1] == 0xFF:
        at += 1
    return at


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def raw(self, data):
        try:
            self.wfile.write(data)
            self.wfile.flush()
        except OSError:
            pass

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.raw(body)

    def wants_metadata(self):
        return (self.headers.get("Icy-MetaData") or "").strip() == "1"

    def log_head(self):
        if not HEADS:
            return
        record = {"line": self.requestline, "headers": [[k, v] for k, v in self.headers.items()]}
        with lock, open(HEADS, "a") as f:
            f.write(json.dumps(record) + "\n")

    def live(self, data, kbps):
        """Endless `data` from mid-frame: a burst, then paced at `kbps` like a real server."""
        pos = mid_frame(data)
        sent = 0
        start = time.monotonic()
        while True:
            ahead = sent - BURST
            if ahead > 0:
                due = start + ahead / (kbps * 125.0)
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            n = 4096 if sent >= BURST else BURST
            piece = bytearray()
            while len(piece) < n:
                take = min(n - len(piece), len(data) - pos)
                piece += data[pos:pos + take]
                pos = (pos + take) % len(data)
            try:
                self.wfile.write(piece)
                self.wfile.flush()
            except OSError:
                return
            sent += n

    def stream(self, metaint, titles, limit=None):
        sent = 0
        step = max(metaint + 1 + 16 * 16, 4096)
        data = icy_bytes(metaint, titles, 400000)
        while limit is None or sent < limit:
            n = step if limit is None else min(step, limit - sent)
            piece = data[sent % len(data):sent % len(data) + n]
            if not piece:
                sent = 0
                continue
            try:
                self.wfile.write(piece)
                self.wfile.flush()
            except OSError:
                return
            sent += len(piece)
            time.sleep(0.01)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        path = url.path
        self.log_head()
        titles = q["titles"].split("|") if q.get("titles") else []
        icy = "metaint" in q and self.wants_metadata()
        metaint = int(q["metaint"]) if icy else 0
        if path == "/icy":
            self.send_response(200)
            self.send_header("Content-Type", q.get("type", "audio/mpeg"))
            if icy:
                self.send_header("icy-metaint", q["metaint"])
            self.end_headers()
            self.stream(metaint, titles)
        elif path == "/legacy":
            head = "ICY 200 OK\r\nicy-name: Lab\r\nCONTENT-TYPE: audio/mpeg\r\n"
            if icy:
                head += "icy-metaint: %s\r\n" % q["metaint"]
            self.raw((head + "\r\n").encode())
            self.stream(metaint, titles)
        elif path == "/live":
            data = without_id3(open(os.path.join(FIXTURES, os.path.basename(q["file"])), "rb").read())
            self.send_response(200)
            self.send_header("Content-Type", q.get("type", "audio/mpeg"))
            self.end_headers()
            self.live(data, int(q.get("kbps", "128")))
        elif path == "/legacy-list":
            self.raw(b"ICY 200 OK\r\ncontent-type: audio/x-mpegurl\r\n\r\n#EXTM3U\nsub/stream\n")
        elif path == "/legacy-302":
            self.raw(b"HTTP/1.0 302 Found\r\nLocation: /nowhere\r\n\r\n")
        elif path == "/legacy-404":
            self.raw(b"HTTP/1.0 404 Not Found\r\n\r\n")
        elif path == "/loop":
            self.answer(302, headers=[("Location", "/loop")])
        elif path == "/chain":
            n = int(q.get("n", "0"))
            to = q["to"] if n == 0 else "/chain?" + urllib.parse.urlencode({"to": q["to"], "n": n - 1})
            self.answer(302, headers=[("Location", to)])
        elif path == "/redirect":
            self.answer(302, headers=[("Location", q["to"])])
        elif path == "/list":
            self.answer(200, q.get("body", "").encode("utf-8"), [("Content-Type", q.get("type", "audio/x-mpegurl"))])
        elif path == "/sub/list.m3u":
            self.answer(200, b"#EXTM3U\n#EXTINF:-1,Lab\nstream\n", [("Content-Type", "audio/x-mpegurl")])
        elif path == "/sub/stream":
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
            self.end_headers()
            self.stream(0, [], 60000)
        elif path == "/html":
            body = b"<!DOCTYPE html>\n<html><head><title>Lab</title></head><body>" + b"x" * 9000 + b"</body></html>"
            self.answer(200, body, [("Content-Type", "audio/mpeg")])
        elif path == "/status":
            self.answer(int(q.get("code", "500")))
        elif path == "/drop":
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
            self.end_headers()
            self.stream(0, [], int(q.get("after", "20000")))
            self.close_connection = True
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
            self.end_headers()
            self.stream(0, [], int(q.get("after", "20000")))
            time.sleep(120)
        elif path == "/slowhead":
            time.sleep(120)
        elif path == "/drip":
            self.send_response(200)
            self.send_header("Content-Type", "audio/x-mpegurl")
            self.end_headers()
            for ch in b"#EXTM3U\n" + b"#" * 100:
                self.raw(bytes([ch]))
                time.sleep(float(q.get("every", "1")))
        elif path == "/big-list" and "entry" in q:
            entry = q["entry"].encode()
            body = b"#" * (262143 - len(entry)) + b"\n" + entry + b"zzz\n" + b"#" * 30000
            self.answer(200, body, [("Content-Type", "audio/x-mpegurl")])
        elif path == "/big-list":
            body = b"#" * 270000 + b"\nhttp://127.0.0.1:1/never\n" + b"#" * 30000
            self.answer(200, body, [("Content-Type", "audio/x-mpegurl")])
        elif path == "/hls/master.m3u8":
            body = ("#EXTM3U\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2,avc1.4d401f\"\nvideo.m3u8\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nlive.m3u8\n")
            self.answer(200, body.encode(), [("Content-Type", "application/vnd.apple.mpegurl")])
        elif path == "/hls/moved-master.m3u8":
            body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nmoved.m3u8\n"
            self.answer(200, body.encode(), [("Content-Type", "application/vnd.apple.mpegurl")])
        elif path == "/hls/nested-master.m3u8":
            body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nmaster.m3u8\n"
            self.answer(200, body.encode(), [("Content-Type", "application/vnd.apple.mpegurl")])
        elif path == "/hls/moved.m3u8":
            self.answer(302, headers=[("Location", "/hls/elsewhere/live.m3u8")])
        elif path in ("/hls/live.m3u8", "/hls/elsewhere/live.m3u8"):
            with lock:
                loads = live_loads.get(path, 0)
                live_loads[path] = loads + 1
            count = min(LIVE_START + loads, SEGMENTS)
            body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
            name = "here-seg%d.ts" if "elsewhere" in path else "seg%d.ts"
            for n in range(count):
                body += "#EXTINF:1.0,\n" + (name % n) + "\n"
            if count == SEGMENTS:
                body += "#EXT-X-ENDLIST\n"
            self.answer(200, body.encode(), [("Content-Type", "application/vnd.apple.mpegurl")])
        elif path == "/hls/failing.m3u8":
            if "fails" in q:
                fails = {int(n) for n in q["fails"].split(",")}
            else:
                fails = set(range(1, int(q.get("fail", "0")) + 1))
            with lock:
                loads = live_loads.get(self.path, 0)
                live_loads[self.path] = loads + 1
            if loads in fails:
                self.answer(500)
                return
            count = LIVE_START + sum(1 for n in range(1, loads + 1) if n not in fails)
            body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
            for n in range(min(count, SEGMENTS)):
                body += "#EXTINF:1.0,\nseg%d.ts\n" % n
            self.answer(200, body.encode(), [("Content-Type", "application/vnd.apple.mpegurl")])
        elif path.startswith("/hls/") and path.endswith(".ts"):
            name = path.rsplit("/", 1)[1]
            if path.startswith("/hls/elsewhere/") != name.startswith("here-"):
                self.answer(404)
                return
            name = name[len("here-"):] if name.startswith("here-") else name
            try:
                data = open(os.path.join(FIXTURES, name), "rb").read()
            except OSError:
                self.answer(404)
                return
            self.answer(200, data, [("Content-Type", "video/mp2t")])
        else:
            self.answer(404)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
