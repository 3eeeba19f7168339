// The local time of day.
#pragma once

#include <ctime>

namespace vadrel {

// `when` in the local time zone; false when it cannot be represented.
bool LocalTime(std::time_t when, std::tm& local);

} // namespace vadrel
