#include "core/engine/zip_entry.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace quorvel {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kEncrypted = 1;

std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) | (static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16);
}

struct DirectoryEntry {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t local_offset = 0;
};

struct Lookup {
  bool zip = false;
  std::optional<DirectoryEntry> entry;
};

// The central directory is read from the end record, searched for backwards over the longest
// comment an archive may carry.
Lookup find_entry(std::string_view archive, std::string_view name) {
  Lookup lookup;
  if (archive.size() < kEndRecordSize) return lookup;
  const std::size_t lowest =
      archive.size() > kEndRecordSize + kMaxComment ? archive.size() - kEndRecordSize - kMaxComment : 0;
  std::optional<std::size_t> end;
  for (std::size_t at = archive.size() - kEndRecordSize + 1; at-- > lowest;) {
    if (u32(archive, at) == kEndOfDirectory) {
      end = at;
      break;
    }
  }
  if (!end) return lookup;
  const std::uint16_t count = u16(archive, *end + 10);
  const std::uint32_t directory_size = u32(archive, *end + 12);
  const std::uint32_t directory_offset = u32(archive, *end + 16);
  if (std::size_t{directory_offset} + directory_size > *end) return lookup;
  lookup.zip = true;
  std::size_t at = directory_offset;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + kDirectoryEntrySize > *end || u32(archive, at) != kDirectoryEntry) return lookup;
    const std::uint16_t name_length = u16(archive, at + 28);
    const std::uint16_t extra_length = u16(archive, at + 30);
    const std::uint16_t comment_length = u16(archive, at + 32);
    const std::size_t next = at + kDirectoryEntrySize + name_length + extra_length + comment_length;
    if (next > *end) return lookup;
    if (archive.substr(at + kDirectoryEntrySize, name_length) == name) {
      lookup.entry = DirectoryEntry{u16(archive, at + 8), u16(archive, at + 10), u32(archive, at + 20),
                                    u32(archive, at + 42)};
      return lookup;
    }
    at = next;
  }
  return lookup;
}

ZipEntryRead inflated(std::string_view compressed, std::size_t max_bytes) {
  ZipEntryRead read;
  z_stream stream{};
  // Negative window bits: the raw deflate data of a zip member, without a zlib header.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    read.outcome = ZipEntryRead::Outcome::damaged;
    return read;
  }
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    const std::size_t before = out.size();
    if (before >= max_bytes + 1) {
      read.outcome = ZipEntryRead::Outcome::too_large;
      inflateEnd(&stream);
      return read;
    }
    const std::size_t room = std::min(kChunk, max_bytes + 1 - before);
    out.resize(before + room);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream.avail_out = static_cast<uInt>(room);
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(before + room - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (out.size() > max_bytes) {
    read.outcome = ZipEntryRead::Outcome::too_large;
  } else if (status != Z_STREAM_END) {
    read.outcome = ZipEntryRead::Outcome::damaged;
  } else {
    read.outcome = ZipEntryRead::Outcome::read;
    read.bytes = std::move(out);
  }
  return read;
}

}  // namespace

bool zip_has_entry(std::string_view archive, std::string_view name) {
  return find_entry(archive, name).entry.has_value();
}

ZipEntryRead read_zip_entry(std::string_view archive, std::string_view name, std::size_t max_bytes) {
  ZipEntryRead read;
  const Lookup lookup = find_entry(archive, name);
  if (!lookup.zip) return read;
  if (!lookup.entry) {
    read.outcome = ZipEntryRead::Outcome::missing;
    return read;
  }
  const DirectoryEntry& entry = *lookup.entry;
  if ((entry.flags & kEncrypted) != 0 || (entry.method != kStored && entry.method != kDeflated)) {
    read.outcome = ZipEntryRead::Outcome::unsupported;
    return read;
  }
  const std::size_t local = entry.local_offset;
  if (local + kLocalHeaderSize > archive.size() || u32(archive, local) != kLocalHeader) {
    read.outcome = ZipEntryRead::Outcome::damaged;
    return read;
  }
  const std::size_t data = local + kLocalHeaderSize + u16(archive, local + 26) + u16(archive, local + 28);
  if (data > archive.size()) {
    read.outcome = ZipEntryRead::Outcome::damaged;
    return read;
  }
  // The directory's compressed size bounds what is read; a stored member is its own bytes.
  const std::string_view compressed =
      archive.substr(data, std::min<std::size_t>(entry.compressed_size, archive.size() - data));
  if (entry.method == kStored) {
    if (compressed.size() > max_bytes) {
      read.outcome = ZipEntryRead::Outcome::too_large;
      return read;
    }
    read.outcome = ZipEntryRead::Outcome::read;
    read.bytes = std::string(compressed);
    return read;
  }
  return inflated(compressed, max_bytes);
}

}  // namespace quorvel
