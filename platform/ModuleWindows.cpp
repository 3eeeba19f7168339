#include "platform/Module.h"

#include <windows.h>

namespace vadrel {

void* LoadModule(const char* name) {
    return reinterpret_cast<void*>(LoadLibraryA(name));
}

void* LoadedModule(const char* name) {
    HMODULE module = nullptr;
    // Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT: a reference of
    // the caller's own, given back with FreeLibrary.
    return GetModuleHandleExA(0, name, &module) ? reinterpret_cast<void*>(module) : nullptr;
}

void UnloadModule(void* module) {
    FreeLibrary(reinterpret_cast<HMODULE>(module));
}

ModuleEntry ModuleSymbol(void* module, const char* name) {
    // Through the generic function type: the system hands out every entry
    // point as one type, whatever its parameters.
    return reinterpret_cast<ModuleEntry>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

} // namespace vadrel
