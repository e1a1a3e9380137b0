#pragma once

// Stand-ins for the program's files: the smallest ELF file that carries a
// build identity in a note, as the real executable and modules do, followed
// by bytes of the test's choosing to tell one file from another. And what
// tests of the program's lock share.

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/build_id.h"
#include "common/program_files.h"
#include "common/scratch.h"

namespace wl::test {

inline BuildId build_numbered(std::uint8_t n) {
  BuildId id{};
  id.fill(n);
  return id;
}

inline std::string program_file_of(const BuildId& id, const std::string& tail) {
  Elf64_Ehdr elf{};
  std::memcpy(elf.e_ident, ELFMAG, SELFMAG);
  elf.e_ident[EI_CLASS] = ELFCLASS64;
  elf.e_ident[EI_DATA] = ELFDATA2LSB;
  elf.e_ident[EI_VERSION] = EV_CURRENT;
  elf.e_type = ET_DYN;
  elf.e_machine = EM_X86_64;
  elf.e_version = EV_CURRENT;
  elf.e_phoff = sizeof elf;
  elf.e_ehsize = sizeof elf;
  elf.e_phentsize = sizeof(Elf64_Phdr);
  elf.e_phnum = 1;
  Elf64_Phdr note{};
  note.p_type = PT_NOTE;
  note.p_offset = sizeof elf + sizeof note;
  note.p_filesz = note.p_memsz = sizeof(BuildNote);
  note.p_align = 4;
  BuildNote body{sizeof kBuildNoteName, sizeof(BuildId), kBuildNoteType, "wakelantern", id};
  std::string bytes;
  bytes.append(reinterpret_cast<const char*>(&elf), sizeof elf);
  bytes.append(reinterpret_cast<const char*>(&note), sizeof note);
  bytes.append(reinterpret_cast<const char*>(&body), sizeof body);
  return bytes + tail;
}

// The names in `folder` but the program's lock file, which stays once made.
inline std::vector<std::string> names_beside(const std::string& folder) {
  auto names = listing(folder);
  std::erase(names, ".wakelantern.lock");
  return names;
}

// A child process that holds a lock for as long as this object lives:
// `take` runs in the child and gives whether it holds the lock now (what
// holds it must outlive `take`: the child is killed, never returns).
class LockHolder {
 public:
  explicit LockHolder(const std::function<bool()>& take) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!take()) ::_exit(2);
      (void)::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    held_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// A process of this user that holds the program's lock.
inline std::function<bool()> program_lock_of(const std::string& executable) {
  return [executable] {
    // Kept: the child holds it until it is killed.
    auto* lock = new Result<ProgramLock>(ProgramLock::take(executable));
    return lock->has_value();
  };
}

// A process of another user (nobody) that holds flock on `folder`: opened
// while root, then the user dropped. Needs root.
inline std::function<bool()> folder_lock_of_another_user(const std::string& folder) {
  return [folder] {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    return fd >= 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::flock(fd, LOCK_EX) == 0;
  };
}

}  // namespace wl::test
