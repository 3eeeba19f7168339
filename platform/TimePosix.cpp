/*
 * Converts with localtime_r, which fills the caller's structure, not a shared one.
 */
#include "platform/Time.h"

namespace vadrel {

bool LocalTime(std::time_t when, std::tm& local) {
    return localtime_r(&when, &local) != nullptr;
}

} // namespace vadrel
