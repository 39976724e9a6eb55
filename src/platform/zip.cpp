#include "platform/zip.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>

namespace platform::zip {

struct Archive::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive) zip_discard(archive);
  }
};

Archive::Archive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

std::optional<Archive> Archive::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty buffer is no archive; libzip would also accept a null data pointer only with
  // a zero length, which says nothing useful.
  if (bytes.empty()) return std::nullopt;
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);  // on failure the source is still ours
    return std::nullopt;
  }
  auto handle = std::make_unique<Handle>();
  handle->archive = archive;
  return Archive(std::move(handle));
}

uint64_t Archive::count() const {
  zip_int64_t n = zip_get_num_entries(handle_->archive, 0);
  return n < 0 ? 0 : uint64_t(n);
}

std::optional<Entry> Archive::entry(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(handle_->archive, index, 0, &st) != 0) return std::nullopt;
  if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  Entry e;
  e.index = index;
  e.name = st.name;
  e.size = st.size;
  e.is_dir = !e.name.empty() && e.name.back() == '/';
  return e;
}

std::optional<std::string> Archive::read(const Entry& entry, bool* larger) const {
  if (larger) *larger = false;
  zip_file_t* file = zip_fopen_index(handle_->archive, entry.index, 0);
  if (!file) return std::nullopt;
  // Room for one byte beyond the declared size: producing it shows the header lied.
  if (entry.size >= uint64_t(SIZE_MAX) / 2) {
    zip_fclose(file);
    return std::nullopt;
  }
  const uint64_t cap = entry.size + 1;
  std::string data;
  bool ok = true;
  char chunk[65536];
  for (;;) {
    // libzip checks the CRC-32 when the stream ends; a mismatch surfaces as a failing
    // read after the data, so read until the end is reported.
    const uint64_t want = std::min<uint64_t>(sizeof chunk, cap - data.size());
    zip_int64_t n = zip_fread(file, chunk, want);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    data.append(chunk, size_t(n));
    if (data.size() == cap) {
      ok = false;  // more than declared
      if (larger) *larger = true;
      break;
    }
  }
  zip_fclose(file);
  if (!ok || data.size() != entry.size) return std::nullopt;
  return data;
}

}  // namespace platform::zip
