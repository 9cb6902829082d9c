#include "platform/dynamic_loader.h"

#include <link.h>
#include <sys/auxv.h>

#include <cstring>

namespace doridoraz {

namespace {

// The interpreter that the main program's headers ask for; none without one (a static program). Only a text that lies
// whole within a loaded segment of the program is read.
int readInterpreter(dl_phdr_info* info, size_t, void* data) {
  auto* interpreter = static_cast<std::optional<std::string>*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& wanted = info->dlpi_phdr[i];
    if (wanted.p_type != PT_INTERP || wanted.p_filesz == 0) {
      continue;
    }
    for (ElfW(Half) j = 0; j < info->dlpi_phnum; ++j) {
      const ElfW(Phdr)& load = info->dlpi_phdr[j];
      if (load.p_type == PT_LOAD && wanted.p_vaddr >= load.p_vaddr && wanted.p_vaddr - load.p_vaddr <= load.p_filesz &&
          wanted.p_filesz <= load.p_filesz - (wanted.p_vaddr - load.p_vaddr)) {
        const auto* text = reinterpret_cast<const char*>(info->dlpi_addr + wanted.p_vaddr);
        *interpreter = std::string(text, ::strnlen(text, wanted.p_filesz));
        break;
      }
    }
  }
  return 1;  // the first object is the main program: no other is asked
}

}  // namespace

std::optional<std::string> dynamicLoaderRunAsProgram() {
  // The system loads a program's interpreter itself and says where (AT_BASE); it loaded none when it ran the loader
  // as the program.
  if (::getauxval(AT_BASE) != 0) {
    return std::nullopt;
  }
  return programInterpreter();
}

std::optional<std::string> programInterpreter() {
  std::optional<std::string> interpreter;
  ::dl_iterate_phdr(readInterpreter, &interpreter);
  if (interpreter && interpreter->empty()) {
    return std::nullopt;
  }
  return interpreter;
}

}  // namespace doridoraz
