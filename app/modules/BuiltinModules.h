#pragma once

// Points the module registry at the program's built-in decoders, encoders and DSP
// effects. main calls it first thing: it only stores table pointers.
void InstallBuiltinModules();
