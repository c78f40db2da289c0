/*
 * Packs a folder into a zip archive written straight to a file descriptor. The folder is walked
 * depth-first in sorted name order. Each member's whole file is read into memory and raw-deflated,
 * or kept stored when deflating does not shrink it. Its local header and data are written at once,
 * while a matching central-directory record builds up in a string; the directory and end record
 * follow the last member. Offsets count from the first byte this call writes, so out_fd must start
 * empty. A failure returns false with why and leaves whatever was already written.
 */
#include "publish/zip_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// mode holds only the permission bits (07777); the file type is added back when the directory
// record is built.
struct Member {
  std::string name;  // relative, '/' separated; folders end with '/'
  std::string path;  // on disk
  mode_t mode;
  time_t modified;
};

// The end record stores member counts in 16-bit fields.
constexpr size_t kMaxMembers = 65535;

// A folder's own entry is pushed before its contents, so every file follows the folder that holds
// it.
bool Collect(const std::string& folder, const std::string& prefix, std::vector<Member>* members, std::string* why) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *why = "cannot read the folder " + folder + ": " + strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  // readdir gives no fixed order; sorting the names below makes the same folder always give the
  // same archive order.
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat info;
    // lstat, not stat, so a link is seen as a link and refused below rather than followed.
    if (lstat(path.c_str(), &info) != 0) {
      *why = "cannot read " + path + ": " + strerror(errno);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      members->push_back({prefix + name + "/", path, info.st_mode & 07777, info.st_mtime});
      if (!Collect(path, prefix + name + "/", members, why)) return false;
    } else if (S_ISREG(info.st_mode)) {
      if (info.st_size >= 0xffffffffLL) {
        *why = path + " is 4 GiB or more, which a classic zip archive cannot hold";
        return false;
      }
      members->push_back({prefix + name, path, info.st_mode & 07777, info.st_mtime});
    } else {
      *why = path + " is a link or a special file; only plain files and folders are packed";
      return false;
    }
    // Checked after each push, so the walk stops as soon as the limit is passed, even deep in
    // recursion.
    if (members->size() > kMaxMembers) {
      *why = folder + " holds more than 65535 files and folders";
      return false;
    }
  }
  return true;
}

// Little-endian, as zip fields are: Put16(out, 0x0102) appends 0x02 then 0x01.
void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// Packs local time into the 16-bit DOS fields; seconds are halved to fit 5 bits. For example,
// 14:30:07 gives 14<<11 | 30<<5 | 3 = 29635. Years before 1980 cannot be encoded, so they become
// 1980-01-01.
void DosTime(time_t when, uint16_t* time_field, uint16_t* date_field) {
  tm parts = {};
  localtime_r(&when, &parts);
  if (parts.tm_year < 80) {
    *time_field = 0;
    *date_field = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  *time_field = static_cast<uint16_t>(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2);
  *date_field = static_cast<uint16_t>((parts.tm_year - 80) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday);
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadWhole(const std::string& path, std::string* data, std::string* why) {
  // O_NOFOLLOW refuses a file that became a link after Collect checked it.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  char buffer[1 << 16];
  ssize_t n;
  data->clear();
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    data->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // The size is checked again because the file may have grown since lstat.
  if (n < 0 || data->size() >= 0xffffffffu) {
    *why = "cannot read " + path;
    return false;
  }
  return true;
}

// Negative window bits give raw deflate without the zlib wrapper. A buffer of deflateBound size
// lets a single Z_FINISH call finish the stream.
bool Deflate(const std::string& in, std::string* out) {
  z_stream stream = {};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&stream, in.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out->data());
  stream.avail_out = static_cast<uInt>(out->size());
  int result = deflate(&stream, Z_FINISH);
  out->resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

}  // namespace

bool ZipFolder(const std::string& folder, int out_fd, std::string* why) {
  std::vector<Member> members;
  if (!Collect(folder, "", &members, why)) return false;
  uint64_t offset = 0;
  std::string directory;
  for (const Member& member : members) {
    const bool is_folder = member.name.back() == '/';
    std::string data, packed;
    if (!is_folder && !ReadWhole(member.path, &data, why)) return false;
    // For a folder, data is empty, so the CRC is 0.
    uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    uint16_t method = 0;
    // Folders and empty files are stored with method 0 and no body.
    if (!data.empty()) {
      if (!Deflate(data, &packed)) {
        *why = "zlib could not deflate " + member.path;
        return false;
      }
      if (packed.size() < data.size()) {
        method = 8;
      } else {
        packed = data;
      }
    }
    uint16_t dos_time, dos_date;
    DosTime(member.modified, &dos_time, &dos_date);
    // Checked before writing, since this member's offset must fit the directory's 32-bit field.
    if (offset >= 0xffffffffu) {
      *why = "the archive of " + folder + " would reach 4 GiB, which a classic zip archive cannot hold";
      return false;
    }
    std::string local;
    Put32(local, 0x04034b50);
    Put16(local, 20);
    Put16(local, 1 << 11);  // UTF-8 names
    Put16(local, method);
    Put16(local, dos_time);
    Put16(local, dos_date);
    Put32(local, crc);
    Put32(local, static_cast<uint32_t>(packed.size()));
    Put32(local, static_cast<uint32_t>(data.size()));
    Put16(local, static_cast<uint32_t>(member.name.size()));
    Put16(local, 0);
    local += member.name;

    Put32(directory, 0x02014b50);
    Put16(directory, 3 << 8 | 20);  // made on Unix: the upper external attributes are the mode
    Put16(directory, 20);
    Put16(directory, 1 << 11);
    Put16(directory, method);
    Put16(directory, dos_time);
    Put16(directory, dos_date);
    Put32(directory, crc);
    Put32(directory, static_cast<uint32_t>(packed.size()));
    Put32(directory, static_cast<uint32_t>(data.size()));
    Put16(directory, static_cast<uint32_t>(member.name.size()));
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    const uint32_t type = is_folder ? S_IFDIR : S_IFREG;
    // The upper half holds the Unix type and mode; 0x10 is the DOS folder attribute. A 0644 file
    // gives (0100000 | 0644) << 16 = 0x81A40000.
    Put32(directory, (type | member.mode) << 16 | (is_folder ? 0x10 : 0));
    Put32(directory, static_cast<uint32_t>(offset));
    directory += member.name;

    if (!WriteAll(out_fd, local) || !WriteAll(out_fd, packed)) {
      *why = "cannot write the archive: " + std::string(strerror(errno));
      return false;
    }
    offset += local.size() + packed.size();
  }
  // The end record stores the directory's size and offset in 32-bit fields.
  if (offset + directory.size() >= 0xffffffffu) {
    *why = "the archive of " + folder + " would reach 4 GiB, which a classic zip archive cannot hold";
    return false;
  }
  std::string end;
  Put32(end, 0x06054b50);
  // Both disk numbers are zero because the archive is a single disk.
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<uint32_t>(members.size()));
  Put16(end, static_cast<uint32_t>(members.size()));
  Put32(end, static_cast<uint32_t>(directory.size()));
  Put32(end, static_cast<uint32_t>(offset));
  Put16(end, 0);
  if (!WriteAll(out_fd, directory) || !WriteAll(out_fd, end)) {
    *why = "cannot write the archive: " + std::string(strerror(errno));
    return false;
  }
  return true;
}
