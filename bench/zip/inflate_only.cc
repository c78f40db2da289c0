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
  uint32_t compressed;
  uint32_t uncompressed;
};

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
  const uint32_t count = Get16(end + 10);
  std::vector<unsigned char> directory(Get32(end + 12));
  if (!ReadAt(fd, directory.data(), directory.size(), Get32(end + 16))) return 2;

  std::vector<Member> members;
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* h = directory.data() + at;
    if (at + 46 > directory.size() || Get32(h) != 0x02014b50) return 2;
    unsigned char local[30];
    if (!ReadAt(fd, local, sizeof local, Get32(h + 42))) return 2;
    if (Get16(h + 10) == 8) {
      members.push_back({Get32(h + 42) + 30ull + Get16(local + 26) + Get16(local + 28),
                         Get32(h + 20), Get32(h + 24)});
    }
    at += 46 + Get16(h + 28) + Get16(h + 30) + Get16(h + 32);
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
    uint32_t left = m.compressed;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
      if (stream.avail_in == 0) {
        const uint32_t block = left < input.size() ? left : static_cast<uint32_t>(input.size());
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
