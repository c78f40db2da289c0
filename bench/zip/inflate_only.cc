// zip-inflate-only ARCHIVE: the lower limit for extracting a zip archive. Finds the deflated
// members through the central directory and inflates each with zlib alone into a memory buffer
// that is thrown away: no CRC-32, no files, no directory walk of our own reader. Prints the
// member count, the bytes produced and the seconds spent inflating.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const unsigned char* p) { return Get32(p) | uint64_t{Get32(p + 4)} << 32; }

bool ReadAt(int fd, void* out, size_t length, off_t offset) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (length > 0) {
    const ssize_t got = pread(fd, bytes, length, offset);
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

struct Member {
  uint64_t data_offset;
  uint64_t compressed;
  uint64_t uncompressed;
};

// The Zip64 values of a central header's extra field, each where its classic one is saturated.
void ApplyZip64(const unsigned char* extra, size_t length, uint64_t* values[3]) {
  for (size_t at = 0; at + 4 <= length;) {
    const size_t size = Get16(extra + at + 2);
    if (Get16(extra + at) == 1) {
      size_t k = 0;
      for (int i = 0; i < 3; ++i) {
        if (*values[i] != 0xFFFFFFFF || k + 8 > size) continue;
        *values[i] = Get64(extra + at + 4 + k);
        k += 8;
      }
      return;
    }
    at += 4 + size;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zip-inflate-only ARCHIVE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info{};
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < 22) {
    std::fprintf(stderr, "zip-inflate-only: cannot read %s\n", argv[1]);
    return 2;
  }
  // The archives measured have no comment: the end record is the last 22 bytes.
  unsigned char end[22];
  if (!ReadAt(fd, end, sizeof end, info.st_size - 22) || Get32(end) != 0x06054b50) {
    std::fprintf(stderr, "zip-inflate-only: no end record at the end of %s\n", argv[1]);
    return 2;
  }
  uint64_t count = Get16(end + 10);
  uint64_t directory_size = Get32(end + 12);
  uint64_t directory_offset = Get32(end + 16);
  // A Zip64 locator right before the end record: the values are in the Zip64 end record.
  unsigned char locator[20];
  if (info.st_size >= 98 && ReadAt(fd, locator, sizeof locator, info.st_size - 42) &&
      Get32(locator) == 0x07064b50) {
    unsigned char record[56];
    if (!ReadAt(fd, record, sizeof record, static_cast<off_t>(Get64(locator + 8))) ||
        Get32(record) != 0x06064b50) {
      return 2;
    }
    count = Get64(record + 32);
    directory_size = Get64(record + 40);
    directory_offset = Get64(record + 48);
  }
  std::vector<unsigned char> directory(directory_size);
  if (!ReadAt(fd, directory.data(), directory.size(), static_cast<off_t>(directory_offset))) {
    return 2;
  }

  std::vector<Member> members;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char* h = directory.data() + at;
    if (at + 46 > directory.size() || Get32(h) != 0x02014b50) return 2;
    const size_t name_length = Get16(h + 28), extra_length = Get16(h + 30);
    if (at + 46 + name_length + extra_length > directory.size()) return 2;
    uint64_t uncompressed = Get32(h + 24), compressed = Get32(h + 20), offset = Get32(h + 42);
    uint64_t* values[3] = {&uncompressed, &compressed, &offset};
    ApplyZip64(h + 46 + name_length, extra_length, values);
    unsigned char local[30];
    if (!ReadAt(fd, local, sizeof local, static_cast<off_t>(offset))) return 2;
    if (Get16(h + 10) == 8) {
      members.push_back({offset + 30 + Get16(local + 26) + Get16(local + 28), compressed,
                         uncompressed});
    }
    at += 46 + name_length + extra_length + Get16(h + 32);
  }

  // Compressed data are read in large blocks; the output goes to one reused buffer.
  std::vector<unsigned char> input(1 << 20);
  std::vector<unsigned char> output(1 << 20);
  uint64_t produced = 0;
  const auto start = std::chrono::steady_clock::now();
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return 2;
  for (const Member& m : members) {
    inflateReset(&stream);
    uint64_t position = m.data_offset;
    uint64_t left = m.compressed;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
      if (stream.avail_in == 0) {
        const size_t block = left < input.size() ? static_cast<size_t>(left) : input.size();
        if (block == 0 || !ReadAt(fd, input.data(), block, static_cast<off_t>(position))) {
          std::fprintf(stderr, "zip-inflate-only: truncated member\n");
          return 1;
        }
        position += block;
        left -= block;
        stream.next_in = input.data();
        stream.avail_in = block;
      }
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      result = inflate(&stream, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END) {
        std::fprintf(stderr, "zip-inflate-only: inflate failed (%d)\n", result);
        return 1;
      }
      produced += output.size() - stream.avail_out;
    }
    stream.avail_in = 0;
  }
  inflateEnd(&stream);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu members, %llu bytes, %.3f s\n", members.size(),
              static_cast<unsigned long long>(produced), seconds);
  return 0;
}
