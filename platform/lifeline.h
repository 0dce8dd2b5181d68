// The lifeline both platforms watch (end_with_lifeline): a descriptor whose
// other end another program holds, and whose end means that program is gone.
#pragma once

#include <string>

// From now on a thread of its own, with every signal blocked, watches fd; at
// its end (the other end closed, or an error on it) it sends signal_number to
// the thread that called this, once. False, with what is wrong in problem,
// when fd is not an open descriptor.
bool watch_lifeline(int fd, int signal_number, std::string& problem);
