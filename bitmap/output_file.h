// Output files that never leave a destination half written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace bmpscale {

// The file a save writes to. A regular file, or a path that does not exist
// yet, is written through a temporary file in the same directory that
// replaces the destination only in Commit, so a failed save leaves an
// existing file exactly as it was. Symbolic links are followed to the file
// they name. Devices and pipes are written in place.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the file; a temporary file not committed is removed.
  ~OutputFile();

  // False when the destination cannot be written: a directory, a missing
  // directory, no permission.
  bool Open(const std::string& path);
  int fd() const { return fd_; }
  // Closes the file and moves the temporary file over the destination. False
  // when either fails; the temporary file is then removed.
  bool Commit();

 private:
  bool OpenReplacement(const std::string& target, bool exists, unsigned existingMode,
                       unsigned owner, unsigned group);
  void Discard();

  int fd_ = -1;
  std::string temporaryPath_;  // empty when writing in place
  std::string targetPath_;
};

// Collects small writes into large write(2) calls; writes of at least the
// buffer's size go straight from the caller's memory.
class BufferedFileWriter {
 public:
  explicit BufferedFileWriter(int fd);  // throws std::bad_alloc
  bool Write(const uint8_t* data, uint64_t count);
  // Writes `pixels` three-byte pixels with the first and third byte of each
  // exchanged, reordering them in the buffer; `data` is not changed.
  bool WriteSwapped(const uint8_t* data, uint64_t pixels);
  // `rows` rows of `rowBytes` bytes, each followed by `padBytes` bytes of
  // `pad`, written straight from the caller's memory with gathering writes.
  bool WriteRows(const uint8_t* data, uint64_t rowBytes, uint64_t rows, const uint8_t* pad,
                 uint64_t padBytes);
  bool Flush();

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;
  int fd_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace bmpscale
