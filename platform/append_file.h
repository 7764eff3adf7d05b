#pragma once
// AppendFile: a file that only grows at its end (a journal), written with one
// `write` per append so that a record reaches the kernel whole before the
// caller goes on: a crash of the process loses nothing written; only a crash
// of the machine can lose what was not yet synced (SyncData).
//
// Threads: Append, SyncData and Size may be called from several threads at
// once (the file is opened O_APPEND: every append lands whole at the end);
// Truncate and the destructor need the caller's exclusion of the others.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace telvar::platform {

class AppendFile {
 public:
  // Opens `file` for appending, creating it with `mode` when missing. Null
  // (with `error`) when it cannot be opened.
  static std::unique_ptr<AppendFile> Open(const std::filesystem::path& file, std::string& error,
                                          unsigned mode = 0600);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Writes `bytes` at the end in one call (repeated only for what a short
  // write left over). False (with `error`) when the file did not take them
  // all; what was written of them stays.
  bool Append(std::string_view bytes, std::string& error);
  // fdatasync: what was appended so far survives a power cut.
  bool SyncData(std::string& error);
  // Cuts the file to `size` bytes.
  bool Truncate(std::uint64_t size, std::string& error);
  // The size on disk now; 0 when it cannot be read.
  std::uint64_t Size() const;
  const std::filesystem::path& Path() const { return path_; }

 private:
  AppendFile(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}
  int descriptor_;
  std::filesystem::path path_;
};

// Reads the whole of a binary file into `bytes`; false (with `error`) when
// it cannot be read.
bool ReadBinaryFile(const std::filesystem::path& file, std::string& bytes, std::string& error);

}  // namespace telvar::platform
