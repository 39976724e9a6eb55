// Reading ZIP archives held in memory, over libzip. The archive never touches the disk:
// the reader is opened on the caller's bytes, which must outlive it.
//
//   auto archive = platform::zip::Archive::open(bytes);   // none: not a ZIP archive
//   for (uint64_t i = 0; i < archive->count(); ++i) {
//     auto entry = archive->entry(i);                     // none: unreadable directory record
//     if (!entry || entry->is_dir || entry->size > limit) continue;
//     auto data = archive->read(*entry);                  // none: damaged, encrypted, bad CRC
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::zip {

// One entry of the central directory.
struct Entry {
  uint64_t index = 0;
  std::string name;   // the path as stored (bytes; "/" ends a directory's name)
  uint64_t size = 0;  // the declared uncompressed size
  bool is_dir = false;
};

class Archive {
 public:
  // The archive in `bytes` (not copied: they must stay alive and unchanged while the
  // archive is used), or none when they are not a ZIP archive.
  static std::optional<Archive> open(std::string_view bytes);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  // Entries in the order of the central directory.
  uint64_t count() const;
  std::optional<Entry> entry(uint64_t index) const;

  // The entry's data, inflated and checked against its CRC-32. None when the entry cannot
  // be opened (encrypted, damaged, an unsupported method), a read fails, the checksum does
  // not match, or the data is not exactly the declared size: at most the declared size
  // plus one byte is ever produced, so an entry whose header under-states its size cannot
  // make the reader inflate further. `larger`, when given, is set when that is why.
  std::optional<std::string> read(const Entry& entry, bool* larger = nullptr) const;

 private:
  struct Handle;
  explicit Archive(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace platform::zip
