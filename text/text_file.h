// Text files of the current directory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Opens a file of the current directory for reading. When no file of exactly
// that name exists, takes one whose name differs only in ASCII case (a ZOR.CFG
// carried over from a DOS disk); of several such, the first in byte order.
// Gives nullptr when there is none, or it cannot be read, or it is not a
// regular file (a directory, a named pipe, a device).
std::FILE* open_text_for_reading(const char* name);

// Reads the next piece of a line, at most max_chars characters, the line end
// (LF, kept in the piece) counting as one of them. A CR is never a character of
// the line: it is dropped. A longer line comes in several pieces. At end of
// file gives false and leaves piece as it was.
bool read_bounded_line(std::FILE* file, std::string& piece, std::size_t max_chars);

// Writes all of text to the descriptor fd, going on after interruptions and
// partial writes. False when a write fails.
bool write_all(int fd, std::string_view text);

// Makes text the whole new content of the file name (in the current directory,
// or at a path), never leaving it half written: the text goes to a new file in
// the same directory, is flushed to disk, and then replaces name (a symbolic link named
// name is replaced, not followed). On failure gives false, leaves any old file
// as it was, removes what it made, and puts the reason into why.
bool replace_text_file(const char* name, std::string_view text, std::string& why);
