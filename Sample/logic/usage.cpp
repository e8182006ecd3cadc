#include "logic/usage.h"

namespace kodr::sample {

std::string Usage(Program program, const std::string& name) {
  const char* reception = program == Program::kBusTalk
                              ? "frames are received by polling"
                              : "frames are received through event notification";
  return "usage: " + name +
         " [QT-OPTION...]\n"
         "A dialog that puts every call of the kodr library behind a button;\n" +
         reception +
         ".\n"
         "  -h, --help  this text\n"
         "  --version   the version\n"
         "Devices come from the registry file $KODR_REGISTRY.\n";
}

}  // namespace kodr::sample
