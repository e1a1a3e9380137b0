#pragma once

// Stand-ins for the program's files: the smallest ELF file that carries a
// build identity in a note, as the real executable and modules do, followed
// by bytes of the test's choosing to tell one file from another.

#include <elf.h>

#include <cstring>
#include <string>

#include "common/build_id.h"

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

}  // namespace wl::test
