#include "cli/launch.h"

#include <fcntl.h>
#include <spawn.h>

#include "paths/paths.h"

extern char** environ;

namespace wl::cli::launch {

Result<void, IoError> launch_app() {
  auto program = paths::program_file();
  if (!program) return fail(program.error());

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The application lives on long after this command: whatever the caller
  // handed us (a redirection, a build's job-server pipe) must not stay open
  // in it for its whole life.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own: Ctrl+C in this terminal must not reach the app.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);

  char* argv[] = {program->data(), nullptr};
  pid_t pid;
  int err = posix_spawn(&pid, program->c_str(), &files, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (err != 0) return fail(IoError::from_errno(err));
  return {};
}

}  // namespace wl::cli::launch
