// Libraries bound at run time, the system's way (the dynamic loader on
// Linux, LoadLibrary on Windows).
#pragma once

namespace vadrel {

// Loads the library `name` by the loader's search rules; null when it
// cannot be loaded.
void* LoadModule(const char* name);

// The library `name` when the process has it loaded already, with a
// reference of the caller's own; null otherwise (nothing is loaded).
void* LoadedModule(const char* name);

// Gives back a reference LoadModule or LoadedModule took.
void UnloadModule(void* module);

// The entry point `name` of `module` as a generic function; null when the
// library has none of that name.
using ModuleEntry = void (*)();
ModuleEntry ModuleSymbol(void* module, const char* name);

// Binds `out` to the entry point `name` of `module`; false when it has none.
template <typename Fn> bool ResolveEntry(void* module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(ModuleSymbol(module, name));
    return out != nullptr;
}

} // namespace vadrel
