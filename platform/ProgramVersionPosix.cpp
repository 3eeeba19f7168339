/*
 * Answers with VADREL_VERSION, fixed when the program is compiled.
 */
#include "platform/ProgramVersion.h"

namespace vadrel {

std::string ProgramVersion() {
    return VADREL_VERSION;
}

} // namespace vadrel
