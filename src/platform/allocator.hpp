#pragma once
// The process's memory allocator (mimalloc, linked into every executable in place of the C
// library's malloc).

namespace brivane::platform {

// Has fresh memory taken in 2 MiB pages where the system allows it. A first index of a large
// workspace takes around a gigabyte of fresh memory in a few seconds (its scratch tables, page
// caches, full-text buffers and the files' texts); taken 4 KiB at a time, each page costs a fault,
// which is most of that time on a virtual machine. Called once at start, before other threads.
void tune_allocator();

// Gives the memory no longer in use back to the system: after a first index of a large workspace
// the allocator would otherwise keep about a gigabyte for later use.
void release_free_memory();

}  // namespace brivane::platform
