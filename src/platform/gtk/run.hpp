#pragma once
// The program's start function: builds the desktop, registers the services and the managed
// states, builds the application context, opens window "main" and runs the GTK loop until the
// program ends. It does not come back.
namespace brivane {

[[noreturn]] void run(int argc, char** argv);

}  // namespace brivane
