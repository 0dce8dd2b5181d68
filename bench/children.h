// The processes a bench starts, each ended by its PID before the bench ends:
// by the bench when it is done with them, and on a signal that ends the bench
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) by the handler, which then removes the
// files the bench named and ends it as the signal says.
#pragma once

#include <sys/types.h>

#include <string>

// Installs the handlers; once, before the bench starts anything.
void guard_children();

// In a process the bench forked that does not go on to run another program:
// the signals' own ends again, and nothing to end or remove.
void unguard_children();

// A process the bench started (its child, or one its child started), and
// the same once it has ended and been waited for.
void child_started(pid_t pid);
void child_gone(pid_t pid);

// Ends a child of the bench now and waits for it.
void end_child(pid_t pid);

// A file or an empty directory to remove should a signal end the bench.
void scratch_path(const std::string& path);
void scratch_gone(const std::string& path);
