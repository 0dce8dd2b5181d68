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

// Opens the file at path for reading when it is a regular file (or a link to
// one): it is opened without blocking, so that a named pipe with no writer
// cannot hold the program up. Gives nullptr when it cannot be opened (errno
// says why) or is anything else (a directory, a named pipe, a device, a
// socket: errno is then EISDIR, and not_regular, when given, is set).
std::FILE* open_regular(const char* path, bool* not_regular = nullptr);

// Reads the next piece of a line, at most max_chars characters, the line end
// (LF, kept in the piece) counting as one of them. A CR is never a character of
// the line: it is dropped. A longer line comes in several pieces. At end of
// file gives false and leaves piece as it was.
bool read_bounded_line(std::FILE* file, std::string& piece, std::size_t max_chars);

// Writes all of text to the descriptor fd, going on after interruptions and
// partial writes. False when a write fails.
bool write_all(int fd, std::string_view text);

// A file being made to replace path whole: its bytes go to a new file in the
// same directory, which takes path's place only once it is complete and on
// disk. Until then any old file at path stays as it was.
struct file_replacement {
    std::string path;
    std::string temporary; // the new file, while it is being written
    int fd = -1;
    int error = 0; // the errno of the first failure
};

// Makes the new file for path; false, with the reason in why, when it cannot.
bool begin_replacement(const char* path, file_replacement& file, std::string& why);
// Appends bytes to the new file; false (and nothing more is written) when a
// write fails.
bool write_replacement(file_replacement& file, std::string_view bytes);
// Flushes the new file to disk and puts it in path's place; on failure
// removes it, leaves the old file, and puts the reason into why.
bool finish_replacement(file_replacement& file, std::string& why);
// Removes the new file: the old one stays.
void abandon_replacement(file_replacement& file);

// Makes text the whole new content of the file name (in the current directory,
// or at a path), never leaving it half written: the text goes to a new file in
// the same directory, is flushed to disk, and then replaces name (a symbolic link named
// name is replaced, not followed). On failure gives false, leaves any old file
// as it was, removes what it made, and puts the reason into why.
bool replace_text_file(const char* name, std::string_view text, std::string& why);
