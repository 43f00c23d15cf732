#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/path.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

extern char** environ;

namespace plat {
namespace {

std::uint32_t Fail(std::uint32_t error) {
  win::SetLastError(error);
  return error;
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

std::uint32_t AbsolutePath(std::string* path) {
  if (!path->empty() && (*path)[0] == '/') return win::kSuccess;
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd) return win::SetLastErrorFromErrno(errno);
  *path = std::string(cwd.get()) + "/" + *path;
  return win::kSuccess;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FolderExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool has_actions = false;
  bool has_attributes = false;
  ~SpawnSetup() {
    if (has_actions) posix_spawn_file_actions_destroy(&actions);
    if (has_attributes) posix_spawnattr_destroy(&attributes);
  }
};

int PrepareSpawn(SpawnSetup* setup, const std::string& directory) {
  int rc = posix_spawn_file_actions_init(&setup->actions);
  if (rc != 0) return rc;
  setup->has_actions = true;
  if (!directory.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup->actions, directory.c_str());
    if (rc != 0) return rc;
  }
  rc = posix_spawnattr_init(&setup->attributes);
  if (rc != 0) return rc;
  setup->has_attributes = true;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  rc = posix_spawnattr_setsigdefault(&setup->attributes, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup->attributes, &none);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&setup->attributes,
                                  POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  return rc;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::u16string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == u'"') {
        argument.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          argument.push_back(u'"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          argument.push_back(u'"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, u'\\');
        if (i < line.size() && (quoted || !IsBlank(line[i]))) argument.push_back(line[i++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::uint32_t ProcessStart(const char16_t* file, const char16_t* parameters,
                           const char16_t* directory, ProcessHandle* out) {
  if (out == nullptr || file == nullptr) return Fail(win::kInvalidParameter);
  out->pid = -1;
  if (file[0] == u'\0') return Fail(win::kFileNotFound);

  std::string program;
  std::string folder;
  if (auto error = NativePathFromWindows(file, &program)) return error;
  if (auto error = AbsolutePath(&program)) return error;
  if (directory != nullptr) {
    if (auto error = NativePathFromWindows(directory, &folder)) return error;
  }
  std::vector<std::string> arguments{program};
  if (parameters != nullptr) {
    for (const auto& argument : SplitCommandLine(parameters)) {
      arguments.emplace_back();
      if (auto error = Utf16ToUtf8(argument, &arguments.back())) return error;
    }
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  int rc = PrepareSpawn(&setup, folder);
  pid_t pid = -1;
  if (rc == 0) {
    rc =
        posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  }
  if (rc != 0) {
    const bool parent_missing = rc == ENOENT && (!FolderExists(FolderOf(program)) ||
                                                 (!folder.empty() && !FolderExists(folder)));
    return win::SetLastErrorFromErrno(rc, parent_missing);
  }
  out->pid = pid;
  return win::kSuccess;
}

std::uint32_t ProcessWait(ProcessHandle* handle, std::uint32_t* exit_code) {
  if (handle == nullptr || exit_code == nullptr || handle->pid <= 0) {
    return Fail(win::kInvalidHandle);
  }
  int status = 0;
  pid_t done;
  do {
    done = waitpid(handle->pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return win::SetLastErrorFromErrno(errno);
  handle->pid = -1;
  if (WIFEXITED(status)) {
    *exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else {
    *exit_code = 128 + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  return win::kSuccess;
}

}  // namespace plat
