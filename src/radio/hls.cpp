/*
 * Plays HLS radio. `open` parses the playlist text and, when it is a master playlist, picks one
 * variant and loads that variant's media playlist. It then starts a detached thread running
 * `follow`, which fetches segments in order, reduces each to its audio and sends it through a
 * shared `Channel` to the `NetReader` the caller gets. One `Client` makes the requests, first on
 * the caller's thread and afterwards on the follower's, so it needs no lock. The channel also
 * tells the follower that the reader is gone and carries the follower's errors back.
 */
#include "radio/hls.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>

#include "radio/stream.h"
#include "radio/stream_channel.h"
#include "radio/stream_http.h"
#include "util/http_status.h"
#include "radio/ts.h"
#include "url/url.h"
#include "util/text.h"

namespace radio::hls {

namespace {

using stream::Channel;
using stream::Error;
using Clock = std::chrono::steady_clock;

constexpr uint64_t BANDWIDTH_BOUND = 320000;
constexpr size_t CHANNEL_CAPACITY = 4;
constexpr size_t BODY_LIMIT = 20000000;
constexpr auto RECEIVE_WAIT = std::chrono::seconds(30);
constexpr int RELOAD_FAILURES = 3;

uint64_t unsigned_value(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    // Checked before multiplying, so n * 10 + 9 still fits in 64 bits; a number too large gives 0,
    // the same as malformed text.
    if (n > (UINT64_MAX - 9) / 10) return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// A decimal floating-point number taking up the whole text (a leading "+" allowed),
// read the same under every locale.
std::optional<double> decimal_value(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    // `from_chars` takes a minus sign but no plus, so without this check "+-5" would be read as
    // -5.
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  double t = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), t);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return t;
}

// True when each comma-separated codec is audio: "mp4a.40.2, mp3" passes, "avc1.4d401e,mp4a.40.2"
// does not. A trailing comma leaves an empty entry, which fails too.
bool audio_codecs(const std::optional<std::string>& codecs) {
  if (!codecs || codecs->empty()) return false;
  std::string_view list = *codecs;
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    std::string_view entry = util::trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!(entry.rfind("mp4a", 0) == 0 || entry == "mp3")) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// The shared HTTP client of one stream: used by the opening, then by the follower alone.
class Client {
 public:
  Client() {
    curl_easy_setopt(curl_.get(), CURLOPT_TIMEOUT, 15L);
    curl_easy_setopt(curl_.get(), CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &Client::on_body);
    // curl keeps this raw pointer for later transfers, so a Client must stay at one address for
    // its whole life.
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl_.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_.get(), CURLOPT_XFERINFOFUNCTION, &Client::on_progress);
    curl_easy_setopt(curl_.get(), CURLOPT_XFERINFODATA, this);
  }
  // Until this is called `channel_` is null and `on_progress` lets transfers run on; afterwards a
  // reader that has gone aborts the transfer in progress.
  void watch(std::shared_ptr<Channel> channel) { channel_ = std::move(channel); }

  // GETs `address`: the body (at most 20,000,000 bytes) and the address after redirects.
  std::string fetch(const std::string& address, std::string* final_url = nullptr) {
    body_.clear();
    capped_ = false;
    curl_.clear_error();
    curl_easy_setopt(curl_.get(), CURLOPT_URL, address.c_str());
    CURLcode rc = curl_easy_perform(curl_.get());
    // A write error with `capped_` set means the body limit was reached, and the bytes gathered so
    // far count as the result. Without the flag it is a real failure.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && capped_)) throw Error(curl_.error_text(rc));
    long code = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code >= 400) throw Error("the station answered " + util::status_text(code, ""));
    if (final_url) {
      char* eff = nullptr;
      curl_easy_getinfo(curl_.get(), CURLINFO_EFFECTIVE_URL, &eff);
      *final_url = eff ? eff : address;
    }
    return std::move(body_);
  }
  std::string fetch_text(const std::string& address, std::string* final_url = nullptr) {
    return util::utf8_lossy(fetch(address, final_url));
  }

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Client*>(user);
    size_t n = size * count;
    try {
      // `body_` never grows past the limit, so this cannot wrap. With 19,999,000 bytes held and
      // 4,000 arriving, 1,000 are kept and the returned 0 stops curl.
      size_t room = BODY_LIMIT - self->body_.size();
      if (n > room) {
        self->body_.append(data, room);
        self->capped_ = true;
        return 0;
      }
      self->body_.append(data, n);
      return n;
    } catch (...) {
      // An exception must not unwind through curl's C code; returning 0 makes the transfer fail
      // instead.
      return 0;
    }
  }
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Client*>(user);
    return self->channel_ && self->channel_->receiver_gone() ? 1 : 0;
  }

  stream::CurlHandle curl_;
  std::shared_ptr<Channel> channel_;
  std::string body_;
  bool capped_ = false;
};

std::string resolve(const std::string& entry, const std::string& base) {
  try {
    return url::Url::parse(entry, base).href();
  } catch (const url::ParseError& e) {
    throw Error(e.what());
  }
}

// The follower thread's body. Returns normally when the playlist ended or the player is
// gone; throws the text that ends the stream.
// Segments resolve against `base`, the address the latest load of the media playlist ended
// at after redirects; reloads go to `address` itself.
void follow(Client& client, const std::string& address, std::string base, Playlist media, Channel& channel) {
  if (media.master()) throw Error("bad playlist");
  int failures = 0;
  // Number of the next segment to send; empty until a first one has gone out.
  std::optional<uint64_t> expected;
  for (;;) {
    // Taken before the segments are fetched, so the time spent on them is deducted from the wait
    // before the reload.
    const auto cycle = Clock::now();
    // With segments 100 to 105 of a live playlist, the first pass starts at 103 and leaves
    // `expected` at 106. If the reload lists 102 to 107, only 106 and 107 are sent; if it lists
    // nothing new, nothing is sent.
    const uint64_t first = start_number(media, expected);
    for (size_t k = 0; k < media.segments.size(); ++k) {
      const uint64_t number = media.sequence + k;
      if (number < first) continue;
      // This is outside the try block below, so a segment that cannot be fetched ends the stream
      // at once, while a failed reload is retried.
      std::string bytes = client.fetch(resolve(media.segments[k], base));
      // 0x47 is the sync byte that begins an MPEG transport stream packet; other data is taken as
      // raw audio, possibly behind ID3 tags.
      std::string audio = !bytes.empty() && static_cast<uint8_t>(bytes[0]) == 0x47 ? ts::audio(bytes)
                                                                                  : strip_id3(std::move(bytes));
      if (!channel.send(std::vector<uint8_t>(audio.begin(), audio.end()))) return;
      expected = number + 1;
    }
    if (media.end) return;
    double spent = std::chrono::duration<double>(Clock::now() - cycle).count();
    if (channel.wait_receiver_gone(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(reload_wait(media.target, spent)))))
      return;
    try {
      std::string final_url;
      std::string text = client.fetch_text(address, &final_url);
      media = parse(text);
      base = final_url;
      failures = 0;
    } catch (const Error& e) {
      if (channel.receiver_gone()) return;
      // Three failures in a row are tolerated and the fourth is rethrown. Until then `media` keeps
      // the old playlist, and `expected` stops its segments from being sent again.
      if (failures >= RELOAD_FAILURES) throw;
      std::fprintf(stderr, "HLS playlist: %s\n", e.what());
      ++failures;
    }
    if (media.master()) throw Error("bad playlist");
  }
}

}  // namespace

std::optional<std::string> attr(std::string_view list, std::string_view name) {
  for (size_t at = 0; (at = list.find(name, at)) != std::string_view::npos; ++at) {
    // The name must begin the list or follow a comma; otherwise a search for BANDWIDTH would stop
    // inside "AVERAGE-BANDWIDTH=96000".
    if (at > 0 && list[at - 1] != ',') continue;
    size_t eq = at + name.size();
    if (eq >= list.size() || list[eq] != '=') continue;
    std::string_view value = list.substr(eq + 1);
    if (!value.empty() && value[0] == '"') {
      size_t close = value.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(value.substr(1, close - 1));
    }
    return std::string(value.substr(0, value.find(',')));
  }
  return std::nullopt;
}

Playlist parse(std::string_view text) {
  Playlist p;
  // Set between a stream-info line and the next address line. It decides whether that address
  // belongs to the last variant or is a segment; comments and blank lines in between leave it set.
  bool pending = false;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim(line);
    if (line.empty()) continue;
    static constexpr std::string_view INF = "#EXT-X-STREAM-INF:", SEQ = "#EXT-X-MEDIA-SEQUENCE:",
                                      TARGET = "#EXT-X-TARGETDURATION:";
    if (line.rfind(INF, 0) == 0) {
      std::string_view list = line.substr(INF.size());
      Variant v;
      auto bw = attr(list, "BANDWIDTH");
      v.bandwidth = bw ? unsigned_value(*bw) : 0;
      v.audio = audio_codecs(attr(list, "CODECS"));
      p.variants.push_back(v);
      pending = true;
    } else if (line.rfind(SEQ, 0) == 0) {
      p.sequence = unsigned_value(line.substr(SEQ.size()));
    } else if (line.rfind(TARGET, 0) == 0) {
      p.target = decimal_value(line.substr(TARGET.size())).value_or(6.0);
    } else if (line == "#EXT-X-ENDLIST") {
      p.end = true;
    } else if (line[0] == '#') {
      continue;
    } else if (pending) {
      p.variants.back().uri = std::string(line);
      pending = false;
    } else {
      p.segments.emplace_back(line);
    }
  }
  return p;
}

// The result points into `variants` and is valid only while that vector is unchanged. Among 64000,
// 128000 and 500000 it picks 128000; among 400000 and 600000 nothing is within the bound, so it
// picks 400000.
const Variant* choose(const std::vector<Variant>& variants) {
  std::vector<const Variant*> candidates;
  for (const auto& v : variants)
    if (v.audio) candidates.push_back(&v);
  if (candidates.empty())
    for (const auto& v : variants) candidates.push_back(&v);
  const Variant* best = nullptr;
  for (const Variant* v : candidates)
    if (v->bandwidth <= BANDWIDTH_BOUND && (!best || v->bandwidth >= best->bandwidth)) best = v;
  if (best) return best;
  for (const Variant* v : candidates)
    if (!best || v->bandwidth < best->bandwidth) best = v;
  return best;
}

uint64_t start_number(const Playlist& media, std::optional<uint64_t> expected) {
  const uint64_t count = media.segments.size();
  // Adding 50 to `expected` instead of subtracting it from the sequence avoids wrapping below
  // zero. A small gap keeps `expected`, so playback goes on with the oldest segment still listed;
  // a larger jump, or numbering that restarted lower, falls through to a fresh start.
  if (expected && *expected + 50 >= media.sequence && *expected <= media.sequence + count + 2) return *expected;
  if (media.end || count < 3) return media.sequence;
  return media.sequence + count - 3;
}

double reload_wait(double target, double spent) {
  double wait = target * 0.5;
  // Written as a negated comparison so that NaN, which `decimal_value` can return, enters this
  // branch too. For a target of 6 with 1 second spent, the result is 2.
  if (!(wait >= 0.5)) wait = std::isnan(wait) ? 3.0 : 0.5;  // NaN waits a middling 3 s
  if (wait > 10) wait = 10;
  wait -= spent;
  return wait > 0 ? wait : 0;
}

std::string strip_id3(std::string bytes) {
  size_t at = 0;
  while (bytes.size() - at >= 10 && bytes.compare(at, 3, "ID3") == 0) {
    auto b = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i]) & 0x7F); };
    // Each size byte carries 7 bits, and the size leaves out the 10-byte header: 0, 0, 2, 1 means
    // 257, so the tag takes 267 bytes.
    uint64_t size = (b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9);
    at += 10 + size;
    // A tag reaching the end leaves no audio. Stopping here also keeps `bytes.size() - at` in the
    // loop condition from wrapping.
    if (at >= bytes.size()) return {};
  }
  bytes.erase(0, at);
  return bytes;
}

std::unique_ptr<audio::decoder::ByteReader> open(const std::string& address, const std::string& text) {
  auto client = std::make_shared<Client>();
  try {
    url::Url::parse(address);
  } catch (const url::ParseError& e) {
    throw Error(e.what());
  }
  Playlist playlist = parse(text);
  std::string media_address = address, base = address;
  if (playlist.master()) {
    const Variant* v = choose(playlist.variants);
    if (!v) throw Error("the station lists no streams");
    // `v` points into `playlist.variants`, so its address must be resolved before `playlist` is
    // replaced on the next line.
    media_address = resolve(v->uri, address);
    playlist = parse(client->fetch_text(media_address, &base));
    if (playlist.master()) throw Error("the station lists only other playlists");
  }
  auto channel = std::make_shared<Channel>(CHANNEL_CAPACITY);
  client->watch(channel);
  // The thread is detached and outlives this call, so it shares ownership of the client and
  // channel and holds its own copies of the rest.
  std::thread([client, channel, media_address, base, playlist = std::move(playlist)]() mutable {
    try {
      follow(*client, media_address, base, std::move(playlist), *channel);
    } catch (const std::exception& e) {
      // The error is sent before the sender is closed. An exception leaving the thread would end
      // the whole program, so it is turned into a message here.
      if (!channel->receiver_gone()) channel->send_error(e.what());
    }
    channel->close_sender();
  }).detach();
  return std::make_unique<stream::NetReader>(channel, RECEIVE_WAIT);
}

}  // namespace radio::hls
