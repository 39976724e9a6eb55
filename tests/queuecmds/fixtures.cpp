/*
 * Builds WAV files byte by byte and fills a library's database for tests. The file is nested from
 * the inside out: each body is complete before chunk measures it, and numbers go through put16 and
 * put32, lowest byte first. Tracks are saved over a connection opened for the call, while lists go
 * through the library's own edit_lists.
 */
#include "fixtures.h"

#include "library/db.h"
#include "support/support.h"

namespace qfix {

namespace {

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
std::string chunk(const std::string& id, const std::string& body) {
  std::string out = id;
  put32(out, static_cast<uint32_t>(body.size()));
  out += body;
  // RIFF chunks are padded to an even length, but the size leaves the padding out: "Ta" with its
  // closing zero is stored as size 3 and takes 4 bytes.
  if (body.size() % 2) out.push_back('\0');
  return out;
}

}  // namespace

void write_wav(const std::filesystem::path& path, uint32_t frames, const std::string& title,
               const std::string& artist) {
  std::string fmt;
  put16(fmt, 1);      // PCM
  put16(fmt, 1);      // mono
  put32(fmt, 8000);   // rate
  put32(fmt, 16000);  // bytes per second
  put16(fmt, 2);      // block
  put16(fmt, 16);     // bits
  // Two zero bytes make one silent 16-bit frame.
  std::string body = "WAVE" + chunk("fmt ", fmt) + chunk("data", std::string(frames * 2, '\0'));
  if (!title.empty() || !artist.empty()) {
    std::string info = "INFO";
    if (!title.empty()) info += chunk("INAM", title + '\0');
    if (!artist.empty()) info += chunk("IART", artist + '\0');
    body += chunk("LIST", info);
  }
  testsupport::write_file(path, chunk("RIFF", body));
}

void add_track(library::Library& library, const std::string& path, const std::string& title,
               const std::string& artist, std::optional<double> duration) {
  library::db::Scanned r;
  r.path = path;
  r.title = title;
  r.artist = artist;
  r.duration = duration;
  library.shared()->wait_ready();
  auto db = library::db::Db::open(library.shared()->db_path());
  db.save({r});
}

int64_t make_list(library::Library& library, const std::string& name,
                  const std::vector<playlist::model::Song>& songs) {
  return library.edit_lists([&](library::db::Db& db) {
    auto id = db.create_list(name);
    db.set_list_songs(id, songs);
    return id;
  });
}

}  // namespace qfix
