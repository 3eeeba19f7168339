/*
 * Binds libraries through dlopen and its companions; a handle from either loading function holds a
 * reference until UnloadModule gives it back.
 */
#include "platform/Module.h"

#include <dlfcn.h>

namespace vadrel {

void* LoadModule(const char* name) {
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* LoadedModule(const char* name) {
    return dlopen(name, RTLD_NOW | RTLD_NOLOAD);
}

void UnloadModule(void* module) {
    dlclose(module);
}

ModuleEntry ModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<ModuleEntry>(dlsym(module, name));
}

} // namespace vadrel
