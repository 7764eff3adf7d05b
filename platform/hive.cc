#include "platform/hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/home.h"

namespace telvar::platform {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool HasForbiddenByte(std::string_view s) {
  return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<long long> SettingsHive::ReadInteger(std::string_view section, std::string_view name) const {
  std::optional<std::string> text = Read(section, name);
  if (!text) return std::nullopt;
  std::string_view digits = Trim(*text);
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

bool SettingsHive::WriteInteger(std::string_view section, std::string_view name, long long value) {
  return Write(section, name, std::to_string(value));
}

IniFileHive::IniFileHive(std::filesystem::path file) : file_(std::move(file)) {}

IniFileHive::Stamp IniFileHive::StampOfFile() const {
  struct stat info {};
  if (::stat(file_.c_str(), &info) != 0) return Stamp{};
  return Stamp{true, static_cast<long long>(info.st_size),
               static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
               static_cast<unsigned long long>(info.st_ino)};
}

std::vector<IniFileHive::Section> IniFileHive::Parse(std::string_view text) {
  std::vector<Section> sections;
  Section* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      std::string_view name = Trim(trimmed.substr(1, trimmed.size() - 2));
      current = nullptr;
      for (Section& s : sections) {
        if (EqualNoCase(s.name, name)) current = &s;
      }
      if (current == nullptr) {
        sections.push_back(Section{std::string(name), {}});
        current = &sections.back();
      }
      continue;
    }
    size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, equals));
    if (name.empty()) continue;
    std::string_view value = line.substr(equals + 1);
    bool replaced = false;
    for (Value& v : current->values) {
      if (EqualNoCase(v.name, name)) {
        v.text = std::string(value);
        replaced = true;
      }
    }
    if (!replaced) current->values.push_back(Value{std::string(name), std::string(value)});
  }
  return sections;
}

std::string IniFileHive::Render(const std::vector<Section>& sections) {
  std::string out;
  for (const Section& s : sections) {
    if (!out.empty()) out += '\n';
    out += '[';
    out += s.name;
    out += "]\n";
    for (const Value& v : s.values) {
      out += v.name;
      out += '=';
      out += v.text;
      out += '\n';
    }
  }
  return out;
}

void IniFileHive::RefreshLocked() const {
  Stamp now = StampOfFile();
  if (loaded_ && now == stamp_) return;
  sections_.clear();
  if (now.exists) {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    sections_ = Parse(buffer.str());
  }
  stamp_ = now;
  loaded_ = true;
}

std::optional<std::string> IniFileHive::Read(std::string_view section, std::string_view name) const {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  for (const Section& s : sections_) {
    if (!EqualNoCase(s.name, section)) continue;
    for (const Value& v : s.values) {
      if (EqualNoCase(v.name, name)) return v.text;
    }
  }
  return std::nullopt;
}

bool IniFileHive::SectionExists(std::string_view section) const {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  for (const Section& s : sections_) {
    if (EqualNoCase(s.name, section)) return true;
  }
  return false;
}

std::vector<std::string> IniFileHive::ValueNames(std::string_view section) const {
  std::lock_guard lock(mutex_);
  RefreshLocked();
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    if (!EqualNoCase(s.name, section)) continue;
    for (const Value& v : s.values) names.push_back(v.name);
  }
  return names;
}

std::string IniFileHive::LastError() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

bool IniFileHive::Write(std::string_view section, std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (HasForbiddenByte(value) || HasForbiddenByte(name) || HasForbiddenByte(section) ||
      Trim(name).empty() || name.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos) {
    last_error_ = "A settings value cannot hold line breaks or NUL bytes, and its name needs text without \"=\"";
    return false;
  }
  return ModifyLocked(section, Trim(name), &value);
}

bool IniFileHive::Remove(std::string_view section, std::string_view name) {
  std::lock_guard lock(mutex_);
  return ModifyLocked(section, Trim(name), nullptr);
}

bool IniFileHive::ModifyLocked(std::string_view section, std::string_view name, const std::string_view* value) {
  // The advisory lock on a companion file serialises writers of all processes;
  // within the lock the file is read afresh so no concurrent change is lost.
  std::error_code dir_error;
  if (!file_.parent_path().empty()) std::filesystem::create_directories(file_.parent_path(), dir_error);
  std::string lock_path = file_.string() + ".lock";
  // Read access is enough for flock; so a lock file that another user made
  // (root running a tool in the home) does not keep the service from writing.
  // A symlink planted at its place is refused, never followed: root would
  // create or open the file it points to.
  FileDescriptor lock_fd{::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (lock_fd.fd < 0 || ::flock(lock_fd.fd, LOCK_EX) != 0) {
    last_error_ = "Cannot lock " + lock_path + ": " + std::strerror(errno);
    return false;
  }
  loaded_ = false;
  RefreshLocked();

  Section* target = nullptr;
  for (Section& s : sections_) {
    if (EqualNoCase(s.name, section)) target = &s;
  }
  if (value == nullptr) {
    if (target == nullptr) return true;
    auto& values = target->values;
    size_t before = values.size();
    std::erase_if(values, [&](const Value& v) { return EqualNoCase(v.name, name); });
    if (values.size() == before) return true;
  } else {
    if (target == nullptr) {
      sections_.push_back(Section{std::string(section), {}});
      target = &sections_.back();
    }
    bool replaced = false;
    for (Value& v : target->values) {
      if (EqualNoCase(v.name, name)) {
        if (v.text == *value) return true;
        v.text = std::string(*value);
        replaced = true;
      }
    }
    if (!replaced) target->values.push_back(Value{std::string(name), std::string(*value)});
  }

  std::string content = Render(sections_);
  std::string temp_path = file_.string() + ".tmp";
  {
    // Under the lock no other writer uses the temporary name, so whatever is
    // there is left over (a crash) or planted (a symlink to a file of root's):
    // it goes, unfollowed, and the new file must be one this writer created.
    ::unlink(temp_path.c_str());
    FileDescriptor out{
        ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) {
      last_error_ = "Cannot write " + temp_path + ": " + std::strerror(errno);
      loaded_ = false;
      return false;
    }
    // The hive holds the machine's secrets (the configuration key, the
    // database password): the file that replaces it keeps its mode and, for
    // a writer that may (root), its owner, so neither opens up by a write.
    // A new hive is for its owner alone.
    struct stat old_file {};
    if (::stat(file_.c_str(), &old_file) == 0) {
      if (::fchown(out.fd, old_file.st_uid, old_file.st_gid) != 0) {
        // Only root may give the file away; any other writer owns what it wrote.
      }
      ::fchmod(out.fd, old_file.st_mode & 07777);
    } else {
      ::fchmod(out.fd, 0600);
    }
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(out.fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        last_error_ = "Cannot write " + temp_path + ": " + std::strerror(errno);
        ::unlink(temp_path.c_str());
        loaded_ = false;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    // On disk before it takes the hive's name: a power cut must never leave an
    // empty hive, whose new ConfigSecretKey would orphan every sealed password.
    if (::fsync(out.fd) != 0) {
      last_error_ = "Cannot flush " + temp_path + ": " + std::strerror(errno);
      ::unlink(temp_path.c_str());
      loaded_ = false;
      return false;
    }
  }
  if (::rename(temp_path.c_str(), file_.c_str()) != 0) {
    last_error_ = "Cannot replace " + file_.string() + ": " + std::strerror(errno);
    ::unlink(temp_path.c_str());
    loaded_ = false;
    return false;
  }
  // The rename itself is durable once the folder is.
  const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
  if (FileDescriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; dir.fd >= 0) ::fsync(dir.fd);
  stamp_ = StampOfFile();
  return true;
}

bool MachineHiveIsClosed(const std::filesystem::path& home) {
  const std::filesystem::path file = home / "machine.ini";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  return ::faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) != 0;
}

std::unique_ptr<SettingsHive> OpenMachineHiveAt(const std::filesystem::path& home) {
  return std::make_unique<IniFileHive>(home / "machine.ini");
}

std::unique_ptr<SettingsHive> OpenMachineHive() { return OpenMachineHiveAt(InstallationHome()); }

std::unique_ptr<SettingsHive> OpenUserHive() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = InstallationHome();
  }
  return std::make_unique<IniFileHive>(base / "qarntelvar" / "user.ini");
}

}  // namespace telvar::platform
