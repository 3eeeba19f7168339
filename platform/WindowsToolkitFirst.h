// Windows only: included ahead of every source that uses the toolkit (see
// cmake/Windows.cmake). The system's headers come first, through the
// toolkit's own wrapper, and the system's macros that would rename
// operations of ours (DeleteFile becomes DeleteFileW) are undone, so that a
// name means the same in every source whichever header brought the system's
// in.
#pragma once

#include <wx/msw/wrapwin.h>

#undef DeleteFile
