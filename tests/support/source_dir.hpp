#pragma once
// Where the source tree is, for test and benchmark programs that read the
// tree's fixtures, pages and tools. Every file of such a program sees this
// header (the build includes it for them) and writes TARNIX_SOURCE_DIR.
//
// The path is compiled into one small generated object rather than into every
// file, so the objects of two copies of the tree stay identical and a shared
// compiler cache can reuse them.

// The tree's absolute path, without a trailing slash. A global name of its own:
// the header reaches every file, whatever namespaces that file opens.
const char* tarnix_source_dir_path();

#define TARNIX_SOURCE_DIR (::tarnix_source_dir_path())
