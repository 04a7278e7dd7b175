// What starts an app's log view again from a new tail, written ahead of it. It leaves the
// alternate screen, soft-resets the emulator (modes, colours, margins, character sets), stops mouse
// reporting, and clears the screen and the scrollback, as the emulator's reset() would. That
// reset() also rebuilds the view's rows and scroll bar, which cost a flooding page 5 to 10 ms each
// time and then tens of milliseconds of layout before its next frame.
export const LOG_RESTART = "\x1b[?1049l\x1b[!p\x1b[?1000l\x1b[H\x1b[2J\x1b[3J";
