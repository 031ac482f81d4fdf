// Save: a file pane's text back to its file, losing nothing on the way.
//
// Two routes. A new file in the same directory renamed over the old one is
// all or nothing, but it is another inode: it is taken only when that inode
// comes out with everything the old one had (its one link, owner, group,
// mode and extended attributes) and the directory takes the new file and
// the rename. Everywhere else the file is written in place, keeping its
// inode: the space for the new text is reserved before its first byte
// changes, and a copy of the old bytes kept elsewhere is put back should
// the write fail all the same.
//
// Nothing here logs: the Save builtin logs the one line a failure gets.

#include "workspace/pane/pane.h"
#include "workspace/text/tutor_text.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tolvik::workspace {
namespace {

// The kernel's own bound on links followed in one lookup.
constexpr int kMaxLinkHops = 40;
constexpr int kTempNameTries = 64;
constexpr std::size_t kCopyChunk = 64 * 1024;
// Attribute names and values beyond these are not copied to a new inode;
// such a file is written in place, which keeps them whatever their size.
constexpr std::size_t kAttrNamesBytes = 4096;
constexpr std::size_t kAttrValueBytes = 8192;

Error fileError(int err) noexcept {
  switch (err) {
  case EACCES:
  case EPERM:
  case EROFS:
  case ETXTBSY: return Error::AccessDenied;
  case ENOENT: return Error::FileNotFound;
  case EISDIR: return Error::IsDir;
  case ENOSPC:
  case EDQUOT:
  case EFBIG: return Error::NoSpaceLeft;
  case ENAMETOOLONG: return Error::NameTooLong;
  case ENOTDIR: return Error::NotDir;
  case ELOOP: return Error::SymLinkLoop;
  case ENOMEM: return Error::SystemResources;
  default: return Error::WriteFailed;
  }
}

// A descriptor closed when it goes out of scope.
class Fd {
public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

// Every byte at `offset` on, continuing after partial writes; an errno or 0.
int writeAllAt(int fd, std::string_view bytes, off_t offset) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

// `from` from its start to its end into `to` from its start; the bytes
// copied, or an errno.
int copyContents(int from, int to, off_t& copied) noexcept {
  std::array<char, kCopyChunk> chunk;
  copied = 0;
  for (;;) {
    const ssize_t n = ::pread(from, chunk.data(), chunk.size(), copied);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int err = writeAllAt(to, std::string_view(chunk.data(), static_cast<std::size_t>(n)), copied);
        err != 0)
      return err;
    copied += n;
  }
}

bool sameFile(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void syncDirectory(int dir) noexcept {
  (void)::fsync(dir); // a directory held only as a path refuses this; the save stands
}

// Where the path leads: symbolic links at its end followed as open follows
// them, down to a name that is no link, or that nothing has yet (a dangling
// link's target, which a save creates).
struct Target {
  std::array<char, PATH_MAX> path{};
  std::size_t base_at = 0; // where the last name starts within `path`
  bool exists = false;
  struct stat st {};

  const char* base() const noexcept { return path.data() + base_at; }
};

// 0 or an errno.
int resolve(const char* given, Target& out) noexcept {
  std::array<char, PATH_MAX> link{};
  std::size_t len = std::strlen(given);
  std::memcpy(out.path.data(), given, len + 1);
  for (int hops = 0;; ++hops) {
    const std::string_view cur(out.path.data(), len);
    const auto slash = cur.rfind('/');
    out.base_at = slash == std::string_view::npos ? 0 : slash + 1;
    if (::lstat(out.path.data(), &out.st) != 0) {
      if (errno != ENOENT) return errno;
      out.exists = false;
      return 0;
    }
    if (!S_ISLNK(out.st.st_mode)) {
      out.exists = true;
      return 0;
    }
    if (hops == kMaxLinkHops) return ELOOP;
    const ssize_t n = ::readlink(out.path.data(), link.data(), link.size());
    if (n < 0) return errno;
    const auto link_len = static_cast<std::size_t>(n);
    if (link_len == 0) return ENOENT;
    if (link_len >= link.size()) return ENAMETOOLONG;
    // A relative target is read from the directory that holds the link.
    const std::size_t keep = link[0] == '/' ? 0 : out.base_at;
    if (keep + link_len >= out.path.size()) return ENAMETOOLONG;
    std::memcpy(out.path.data() + keep, link.data(), link_len);
    len = keep + link_len;
    out.path[len] = '\0';
  }
}

// The directory that holds the target: read-only when it may be read (so
// that it can be synced), else as a bare path, which is enough to create,
// rename and remove names in it.
int openDirectory(const Target& target, Fd& dir) noexcept {
  std::array<char, PATH_MAX> name{};
  if (target.base_at == 0) {
    name[0] = '.';
  } else {
    // "/x" is in "/"; "a/x" in "a/".
    std::memcpy(name.data(), target.path.data(), target.base_at);
  }
  dir.reset(::open(name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) dir.reset(::open(name.data(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() ? 0 : errno;
}

// A short fixed pattern, so that a name of any legal length has a temporary
// beside it.
void tempName(std::array<char, 17>& name) noexcept {
  static std::uint32_t counter = 0;
  struct timespec now {};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  std::uint32_t v = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^ ++counter * 2246822519u ^
                    static_cast<std::uint32_t>(now.tv_nsec);
  constexpr std::string_view prefix = ".tolvik-";
  std::memcpy(name.data(), prefix.data(), prefix.size());
  for (std::size_t i = 0; i < 8; ++i, v >>= 4) name[prefix.size() + i] = "0123456789abcdef"[v & 0xf];
  name[16] = '\0';
}

// The next name of a list as flistxattr gives it, each name ending with a
// zero byte (so that `.data()` may be passed on).
std::string_view nextName(std::string_view& rest) noexcept {
  const auto end = rest.find('\0');
  if (end == std::string_view::npos) {
    rest = {};
    return {};
  }
  const std::string_view name = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return name;
}

bool listHas(std::string_view list, std::string_view name) noexcept {
  while (!list.empty()) {
    if (nextName(list) == name) return true;
  }
  return false;
}

// 0 and the list's length, or -1 (too long, or unreadable).
ssize_t attrNames(int fd, std::array<char, kAttrNamesBytes>& names) noexcept {
  const ssize_t n = ::flistxattr(fd, names.data(), names.size());
  if (n >= 0) return n;
  return errno == ENOTSUP ? 0 : -1;
}

// The new inode gets exactly the old one's extended attributes (ACLs,
// labels, user attributes): copied over, and any it got by itself (an
// inherited default ACL) removed. False when that cannot be done.
bool copyAttributes(int from, int to) noexcept {
  std::array<char, kAttrNamesBytes> names;
  std::array<char, kAttrNamesBytes> own;
  const ssize_t n = attrNames(from, names);
  const ssize_t own_n = attrNames(to, own);
  if (n < 0 || own_n < 0) return false;
  if ((n > 0 && names[static_cast<std::size_t>(n) - 1] != '\0') ||
      (own_n > 0 && own[static_cast<std::size_t>(own_n) - 1] != '\0'))
    return false;
  const std::string_view list(names.data(), static_cast<std::size_t>(n));
  for (std::string_view rest(own.data(), static_cast<std::size_t>(own_n)); !rest.empty();) {
    const std::string_view name = nextName(rest);
    if (!name.empty() && !listHas(list, name) && ::fremovexattr(to, name.data()) != 0) return false;
  }
  std::array<char, kAttrValueBytes> value;
  for (std::string_view rest = list; !rest.empty();) {
    const std::string_view name = nextName(rest);
    if (name.empty()) continue;
    const ssize_t len = ::fgetxattr(from, name.data(), value.data(), value.size());
    if (len < 0 || ::fsetxattr(to, name.data(), value.data(), static_cast<std::size_t>(len), 0) != 0)
      return false;
  }
  return true;
}

// The all-or-nothing route. True when the text replaced the file; false
// when this route cannot keep what the file had or did not get through,
// with nothing changed (the temporary is gone again).
bool replaceByRename(int dir, const Target& target, int original, const struct stat& st,
                     std::string_view text) noexcept {
  std::array<char, 17> name{};
  Fd temp;
  for (int attempt = 0; attempt < kTempNameTries && !temp.valid(); ++attempt) {
    tempName(name);
    temp.reset(::openat(dir, name.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!temp.valid() && errno != EEXIST) return false; // a directory that takes no new file, or a full one
  }
  if (!temp.valid()) return false;
  // Owner and group first: changing them takes the set-ID bits off, so the
  // mode is set after them and comes out exactly as it was. The text goes in
  // before the mode too, since a write by anyone but root takes those bits
  // off as well.
  struct stat now {};
  bool kept = ::fchown(temp.get(), st.st_uid, st.st_gid) == 0 && writeAllAt(temp.get(), text, 0) == 0 &&
              copyAttributes(original, temp.get()) && ::fchmod(temp.get(), st.st_mode & 07777) == 0 &&
              ::fstat(temp.get(), &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
              (now.st_mode & 07777) == (st.st_mode & 07777) && ::fsync(temp.get()) == 0;
  temp.reset();
  // The rename is refused over another user's file in a sticky directory.
  kept = kept && ::renameat(dir, name.data(), dir, target.base()) == 0;
  if (!kept) {
    (void)::unlinkat(dir, name.data(), 0);
    return false;
  }
  syncDirectory(dir);
  return true;
}

// An unnamed copy of the file's bytes in the temporary directory, which is
// gone with its descriptor. 0 or an errno.
int makeBackup(int dir, const Target& target, const struct stat& st, Fd& backup, off_t& len) noexcept {
  const Fd source(::openat(dir, target.base(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source.valid()) return errno;
  struct stat now {};
  if (::fstat(source.get(), &now) != 0) return errno;
  if (!sameFile(now, st)) return ESTALE;
  // The user's temporary directory, or /tmp when that one takes no file.
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || tmpdir[0] != '/') tmpdir = "/tmp";
  backup.reset(::open(tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!backup.valid() && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOENT)) {
    tmpdir = "/tmp";
    backup.reset(::open(tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  }
  if (!backup.valid()) {
    // A filesystem without unnamed files: a named one, unlinked at once.
    std::array<char, PATH_MAX> path{};
    constexpr std::string_view pattern = "/tolvik-backup-XXXXXX";
    const std::size_t dir_len = std::strlen(tmpdir);
    if (dir_len + pattern.size() >= path.size()) return ENAMETOOLONG;
    std::memcpy(path.data(), tmpdir, dir_len);
    std::memcpy(path.data() + dir_len, pattern.data(), pattern.size());
    backup.reset(::mkostemp(path.data(), O_CLOEXEC));
    if (!backup.valid()) return errno;
    (void)::unlink(path.data());
  }
  if (const int err = copyContents(source.get(), backup.get(), len); err != 0) {
    backup.reset();
    return err;
  }
  return 0;
}

// A write by anyone but root takes the set-ID bits off; the owner may put
// them back. Anyone else's write keeps that loss, as the system means it to.
void keepMode(int fd, const struct stat& st) noexcept {
  struct stat now {};
  if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (st.st_mode & 07777))
    (void)::fchmod(fd, st.st_mode & 07777);
}

// The same inode, links, owner, group and attributes. 0 or an errno.
int writeInPlace(int dir, const Target& target, int fd, const struct stat& st,
                 std::string_view text) noexcept {
  const auto new_len = static_cast<off_t>(text.size());
  // The space first: if there is none, not a byte of the file has changed.
  bool reserved = text.empty();
  if (!reserved) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_len) == 0) {
      reserved = true;
    } else if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
      const int err = errno;
      (void)::ftruncate(fd, st.st_size); // what it did reserve, past the end, goes
      return err;
    }
  }
  // The old bytes elsewhere: a write can still fail after the reservation
  // (an I/O error, a filesystem that copies on write), and without one the
  // copy is all that keeps the file whole.
  Fd backup;
  off_t backup_len = 0;
  if (const int err = makeBackup(dir, target, st, backup, backup_len); err != 0 && !reserved) return err;

  int err = writeAllAt(fd, text, 0);
  if (err == 0 && ::ftruncate(fd, new_len) != 0) err = errno;
  if (err == 0) keepMode(fd, st);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0 && backup.valid()) {
    off_t put_back = 0;
    if (copyContents(backup.get(), fd, put_back) == 0 && put_back == backup_len &&
        ::ftruncate(fd, backup_len) == 0) {
      keepMode(fd, st);
      (void)::fsync(fd);
    }
  }
  return err;
}

// A name that had no file: created, and removed again if the text does not
// get in. 0 or an errno.
int createFile(const char* given, const Target& target, int dir, std::string_view text) noexcept {
  // Through the given path, so that a dangling link is followed by the
  // system's rules for links; the name the link leads to is checked after.
  // O_EXCL would refuse to follow the link at all.
  const bool through_link = std::string_view(target.path.data()) != std::string_view(given);
  const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (through_link ? 0 : O_EXCL);
  const Fd fd(::open(given, flags, 0666));
  if (!fd.valid()) return errno;
  struct stat st {};
  struct stat named {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (::fstatat(dir, target.base(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, named)) return ESTALE;
  if (!S_ISREG(st.st_mode) || st.st_size != 0) return EEXIST; // somebody else's file, made meanwhile
  int err = writeAllAt(fd.get(), text, 0);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err != 0) {
    (void)::unlinkat(dir, target.base(), 0);
    return err;
  }
  syncDirectory(dir);
  return 0;
}

int save(const char* given, std::string_view text) noexcept {
  Target target;
  if (const int err = resolve(given, target); err != 0) return err;
  if (target.base()[0] == '\0') return EISDIR; // "name/" names a directory
  if (target.exists && S_ISDIR(target.st.st_mode)) return EISDIR;
  // A device, a FIFO or a socket is neither replaced nor opened for writing
  // (which may block, or do something to a device).
  if (target.exists && !S_ISREG(target.st.st_mode)) return EINVAL;
  Fd dir;
  if (const int err = openDirectory(target, dir); err != 0) return err;
  if (!target.exists) return createFile(given, target, dir.get(), text);

  // The right to write the file itself, whatever its directory allows: an
  // open for writing that truncates nothing, through the given path.
  const Fd fd(::open(given, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!sameFile(st, target.st) || !S_ISREG(st.st_mode)) return ESTALE; // changed while looked at
  if (st.st_nlink == 1 && replaceByRename(dir.get(), target, fd.get(), st, text)) return 0;
  return writeInPlace(dir.get(), target, fd.get(), st, text);
}

} // namespace

Result<void> Pane::saveFile(std::string_view path, std::string_view text) noexcept {
  // The tutor has no file: its path would create one at the root.
  if (path == kTutorPath) return fail(Error::AccessDenied);
  std::array<char, PATH_MAX> given{};
  if (path.empty() || path.find('\0') != std::string_view::npos) return fail(Error::BadArgs);
  if (path.size() >= given.size()) return fail(Error::NameTooLong);
  std::memcpy(given.data(), path.data(), path.size());
  if (const int err = save(given.data(), text); err != 0) return fail(fileError(err));
  return {};
}

} // namespace tolvik::workspace
