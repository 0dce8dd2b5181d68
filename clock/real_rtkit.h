// RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus), the broker
// that grants real-time scheduling to the threads of a user without the
// right to it, as desktop audio programs ask it.
#pragma once

// Asks RealtimeKit for real-time scheduling of the calling thread at
// priority, or the highest it grants below that; first lowers the process's
// RLIMIT_RTTIME to what it allows (it grants nothing above). Gives whether it
// answered that it did; what is in effect is the kernel's to say. The bus is
// DBUS_SYSTEM_BUS_ADDRESS where set; without a bus or a RealtimeKit the answer
// is no, within a second or two at most.
bool ask_realtimekit(int priority);
