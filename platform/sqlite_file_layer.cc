#include "platform/sqlite_file_layer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace doridoraz {

namespace {

constexpr char kHeldFolderVfs[] = "doridoraz-held-folder";
// The names the file layer gives SQLite: this, the held folder's descriptor, then "/" and the file's name in it.
constexpr std::string_view kHeldFolderPrefix = "/doridoraz-held-folder/";

// A name of the file layer: the held folder's descriptor, and the file's name in it ("." for the folder itself).
struct HeldName {
  int folder;
  const char* file;
};

// What name stands for, when it is a name of the file layer.
std::optional<HeldName> heldNameOf(const char* name) {
  if (name == nullptr || std::strncmp(name, kHeldFolderPrefix.data(), kHeldFolderPrefix.size()) != 0) {
    return std::nullopt;
  }
  const char* at = name + kHeldFolderPrefix.size();
  if (*at < '0' || *at > '9') {
    return std::nullopt;
  }
  int folder = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    if (folder > (INT_MAX - 9) / 10) {
      return std::nullopt;
    }
    folder = folder * 10 + (*at - '0');
  }
  if (*at == '\0') {
    return HeldName{folder, "."};
  }
  if (*at != '/') {
    return std::nullopt;
  }
  ++at;
  return HeldName{folder, *at == '\0' ? "." : at};
}

// The system calls of SQLite's Unix layers that take a name, and "fstat", which tells the layer the descriptor of a
// main file (openThroughLayer), and the ones they replaced.
enum Call { kOpen, kAccess, kStat, kLstat, kUnlink, kReadlink, kMkdir, kRmdir, kFstat, kCallCount };

// Set once before the calls are replaced; read by every call made with them, on any thread.
std::atomic<sqlite3_syscall_ptr> replacedCalls[kCallCount];

template <typename Function>
Function replaced(Call call) {
  return reinterpret_cast<Function>(replacedCalls[call].load(std::memory_order_acquire));
}

int heldOpen(const char* name, int flags, int mode) {
  if (const std::optional<HeldName> held = heldNameOf(name)) {
    return ::openat(held->folder, held->file, flags, static_cast<mode_t>(mode));
  }
  return replaced<int (*)(const char*, int, int)>(kOpen)(name, flags, mode);
}

int heldAccess(const char* name, int mode) {
  if (const std::optional<HeldName> held = heldNameOf(name)) {
    return ::faccessat(held->folder, held->file, mode, 0);
  }
  return replaced<int (*)(const char*, int)>(kAccess)(name, mode);
}

int heldStat(const char* name, struct stat* info) {
  if (const std::optional<HeldName> held = heldNameOf(name)) {
    return ::fstatat(held->folder, held->file, info, 0);
  }
  return replaced<int (*)(const char*, struct stat*)>(kStat)(name, info);
}

int heldLstat(const char* name, struct stat* info) {
  if (const std::optional<HeldName> held = heldNameOf(name)) {
    return ::fstatat(held->folder, held->file, info, AT_SYMLINK_NOFOLLOW);
  }
  return replaced<int (*)(const char*, struct stat*)>(kLstat)(name, info);
}

int heldUnlink(const char* name) {
  if (const std::optional<HeldName> held = heldNameOf(name)) {
    return ::unlinkat(held->folder, held->file, 0);
  }
  return replaced<int (*)(const char*)>(kUnlink)(name);
}

ssize_t heldReadlink(const char* name, char* buffer, size_t size) {
  if (const std::optional<HeldName> held = heldNameOf(name)) {
    return ::readlinkat(held->folder, held->file, buffer, size);
  }
  return replaced<ssize_t (*)(const char*, char*, size_t)>(kReadlink)(name, buffer, size);
}

int heldMkdir(const char* name, mode_t mode) {
  if (const std::optional<HeldName> held = heldNameOf(name)) {
    return ::mkdirat(held->folder, held->file, mode);
  }
  return replaced<int (*)(const char*, mode_t)>(kMkdir)(name, mode);
}

int heldRmdir(const char* name) {
  if (const std::optional<HeldName> held = heldNameOf(name)) {
    return ::unlinkat(held->folder, held->file, AT_REMOVEDIR);
  }
  return replaced<int (*)(const char*)>(kRmdir)(name);
}

// The descriptors that SQLite looked at ("fstat") on this thread while the file layer opened a main database file.
struct DescriptorsSeen {
  void note(int fd) {
    if (first < 0) {
      first = fd;
    } else if (fd != first) {
      several = true;
    }
  }
  int first = -1;
  bool several = false;
};
// Set only while the layer opens a main database file on this thread (openThroughLayer); null otherwise.
thread_local DescriptorsSeen* descriptorsSeen = nullptr;

int heldFstat(int fd, struct stat* info) {
  if (DescriptorsSeen* seen = descriptorsSeen) {
    seen->note(fd);
  }
  return replaced<int (*)(int, struct stat*)>(kFstat)(fd, info);
}

struct Replacement {
  const char* name;
  sqlite3_syscall_ptr call;
  // Without it, a name of the file layer would reach the system as a path. The others are calls SQLite makes only
  // in what the file layer does not use (resolving a full name, dot-file locks), or "fstat", without which the layer
  // does not learn the descriptor of a main file (its connection then looks the file's name up instead): a SQLite
  // without them is fine.
  bool needed;
};

const Replacement kReplacements[kCallCount] = {
    {"open", reinterpret_cast<sqlite3_syscall_ptr>(&heldOpen), true},
    {"access", reinterpret_cast<sqlite3_syscall_ptr>(&heldAccess), true},
    {"stat", reinterpret_cast<sqlite3_syscall_ptr>(&heldStat), true},
    {"lstat", reinterpret_cast<sqlite3_syscall_ptr>(&heldLstat), false},
    {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(&heldUnlink), true},
    {"readlink", reinterpret_cast<sqlite3_syscall_ptr>(&heldReadlink), false},
    {"mkdir", reinterpret_cast<sqlite3_syscall_ptr>(&heldMkdir), false},
    {"rmdir", reinterpret_cast<sqlite3_syscall_ptr>(&heldRmdir), false},
    {"fstat", reinterpret_cast<sqlite3_syscall_ptr>(&heldFstat), false},
};

// Replaces the calls of unixLayer's table that take a name; true when every needed one was. Where one cannot be, the
// ones replaced are put back.
bool replaceSystemCalls(sqlite3_vfs* unixLayer) {
  if (unixLayer->iVersion < 3 || unixLayer->xGetSystemCall == nullptr || unixLayer->xSetSystemCall == nullptr) {
    return false;
  }
  bool replacedAll = true;
  int done = 0;
  for (; done < kCallCount && replacedAll; ++done) {
    const Replacement& replacement = kReplacements[done];
    const sqlite3_syscall_ptr current = unixLayer->xGetSystemCall(unixLayer, replacement.name);
    if (current == nullptr) {
      replacedAll = !replacement.needed;
      continue;
    }
    replacedCalls[done].store(current, std::memory_order_release);
    if (unixLayer->xSetSystemCall(unixLayer, replacement.name, replacement.call) != SQLITE_OK) {
      replacedCalls[done].store(nullptr, std::memory_order_release);
      replacedAll = !replacement.needed;
    }
  }
  if (!replacedAll) {
    for (int call = 0; call < done; ++call) {
      if (const sqlite3_syscall_ptr previous = replacedCalls[call].load(std::memory_order_acquire)) {
        (void)unixLayer->xSetSystemCall(unixLayer, kReplacements[call].name, previous);
      }
    }
  }
  return replacedAll;
}

// The file layer's full name of a file: the name as given, which the replaced calls reach in the folder held.
int fullPathnameAsGiven(sqlite3_vfs*, const char* name, int size, char* out) {
  const size_t length = std::strlen(name);
  if (name[0] != '/' || size < 0 || length >= static_cast<size_t>(size)) {
    return SQLITE_CANTOPEN;
  }
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

// What the file layer keeps of each file it opens, after SQLite's own Unix file: the layer's szOsFile makes room for
// both, and SQLite's Unix layer writes only its own part.
struct LayerFileTail {
  // For a main database file, the descriptor SQLite opened it with (ownMainFileDescriptor); -1 otherwise.
  int mainFileDescriptor;
};

// Set once, before the layer is registered.
sqlite3_vfs* layerVfs = nullptr;
decltype(sqlite3_vfs::xOpen) unixOpen = nullptr;
size_t tailOffset = 0;

LayerFileTail& tailOf(sqlite3_file* file) {
  return *reinterpret_cast<LayerFileTail*>(reinterpret_cast<char*>(file) + tailOffset);
}

// The one descriptor that SQLite looked at while it opened the main file name (its Unix layer learns the file's
// identity from the descriptor it opened, or took over from a connection closed earlier, by an fstat), when it is the
// file at name now. -1 otherwise (SQLite looked at none or at several, or the name was taken away meanwhile), so that
// the connection looks its file's name up instead.
int ownMainFileDescriptor(const char* name, const DescriptorsSeen& seen) {
  const std::optional<HeldName> held = heldNameOf(name);
  if (!held || seen.first < 0 || seen.several) {
    return -1;
  }
  struct stat byDescriptor {};
  struct stat byName {};
  if (::fstat(seen.first, &byDescriptor) != 0 || ::fstatat(held->folder, held->file, &byName, 0) != 0) {
    return -1;
  }
  return byDescriptor.st_dev == byName.st_dev && byDescriptor.st_ino == byName.st_ino ? seen.first : -1;
}

// The file layer's opening of a file: SQLite's Unix layer opens it; for a main database file, the layer keeps the
// descriptor it was opened with.
int openThroughLayer(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  const bool mainFile = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  DescriptorsSeen seen;
  DescriptorsSeen* const outer = descriptorsSeen;
  descriptorsSeen = mainFile ? &seen : nullptr;
  const int opened = unixOpen(vfs, name, file, flags, outFlags);
  descriptorsSeen = outer;
  tailOf(file).mainFileDescriptor = opened == SQLITE_OK && mainFile ? ownMainFileDescriptor(name, seen) : -1;
  return opened;
}

// The folders that connections hold, one per folder for the process while a connection of it is open (HeldFileName).
// Any thread, guarded by mu.
class SharedHeldFolders {
 public:
  static SharedHeldFolders& instance() {
    // Never destroyed: connections may still close while the process exits.
    static SharedHeldFolders* const folders = new SharedHeldFolders;
    return *folders;
  }

  // The held folder shared for the folder that folder holds: the one already shared, or folder itself.
  Expected<std::shared_ptr<const HeldFolder>> share(HeldFolder folder) {
    struct stat info {};
    if (::fstat(folder.fd(), &info) != 0) {
      return Result::fromErrno("fstat", errno);
    }
    const Key key{info.st_dev, info.st_ino};
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = shared.begin(); it != shared.end();) {
      it = it->second.expired() ? shared.erase(it) : std::next(it);
    }
    if (auto found = shared.find(key); found != shared.end()) {
      return found->second.lock();
    }
    auto held = std::make_shared<const HeldFolder>(std::move(folder));
    shared.emplace(key, held);
    return held;
  }

 private:
  using Key = std::pair<dev_t, ino_t>;

  std::mutex mu;
  // Guarded by mu.
  std::map<Key, std::weak_ptr<const HeldFolder>> shared;
};

std::string folderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* sqliteFileLayer() {
  static const bool registered = [] {
    sqlite3_vfs* unixLayer = sqlite3_vfs_find("unix");
    // The calls are replaced before any connection of the library opens a file.
    if (unixLayer == nullptr || !replaceSystemCalls(unixLayer)) {
      return false;
    }
    // Never destroyed: SQLite keeps it for the process's life.
    auto* layer = new sqlite3_vfs(*unixLayer);
    layer->pNext = nullptr;
    layer->zName = kHeldFolderVfs;
    layer->xFullPathname = fullPathnameAsGiven;
    unixOpen = unixLayer->xOpen;
    tailOffset = (static_cast<size_t>(unixLayer->szOsFile) + alignof(LayerFileTail) - 1) / alignof(LayerFileTail) *
                 alignof(LayerFileTail);
    layer->szOsFile = static_cast<int>(tailOffset + sizeof(LayerFileTail));
    layer->xOpen = openThroughLayer;
    layerVfs = layer;
    return sqlite3_vfs_register(layer, /*makeDflt=*/0) == SQLITE_OK;
  }();
  return registered ? kHeldFolderVfs : nullptr;
}

int sqliteMainFileDescriptor(sqlite3* db) {
  sqlite3_vfs* vfs = nullptr;
  sqlite3_file* file = nullptr;
  if (sqliteFileLayer() == nullptr || sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK ||
      vfs != layerVfs || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return -1;
  }
  return tailOf(file).mainFileDescriptor;
}

Expected<HeldFileName> heldFileName(HeldFolder folder, std::string file) {
  if (!folder.held()) {
    Expected<HeldFolder> opened = openFolder(folderOfPath(file));
    if (!opened.ok()) {
      return opened.result();
    }
    folder = std::move(opened).value();
    file = nameOfPath(file);
  }
  Expected<std::shared_ptr<const HeldFolder>> held = SharedHeldFolders::instance().share(std::move(folder));
  if (!held.ok()) {
    return held.result();
  }
  std::string name = std::string(kHeldFolderPrefix) + std::to_string((*held)->fd()) + "/" + file;
  return HeldFileName{std::move(held).value(), std::move(file), std::move(name)};
}

}  // namespace doridoraz
