// The build identity as an ELF note. Compiled into the executable and into
// each module itself, not through a static library, whose unreferenced
// members the linker would leave out.

#include "build_id_value.h"
#include "common/build_id.h"

// A note section of its own, four-byte aligned as notes must be: the linker
// puts it in a PT_NOTE segment, where build_of finds it without loading the
// file. A section of our own naming also keeps the sanitizers' padding out.
extern "C" __attribute__((section(".note.wakelantern.build"), used, aligned(4)))
const wl::BuildNote wl_build_note = {sizeof wl::kBuildNoteName,
                                     sizeof(wl::BuildId),
                                     wl::kBuildNoteType,
                                     "wakelantern",
                                     {WL_BUILD_ID_BYTES}};
