#pragma once

// The main window and all it shows live in a module that the program loads only when it
// opens a window, so that a run without a display never loads Qt's GUI libraries. The
// module takes what it needs of the rest of the program from the program itself.

// The module's file, found as ProgramPartPath finds it.
inline constexpr char WindowModuleName[] = "akstarter-window.so";

// Its entry: the rest of the program's start once a display is known, from the
// application object on; returns the exit status. argc must outlive the call.
inline constexpr char RunWindowName[] = "AkRunWindow";
using TRunWindow = int(int &argc, char **argv);
