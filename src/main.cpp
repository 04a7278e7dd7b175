/*
 * Starts the desktop program by handing its arguments to brivane::run().
 */
#include "platform/gtk/run.hpp"

int main(int argc, char** argv) { brivane::run(argc, argv); }
