// For tests of the real player's sound: a configuration for libasound in
// which the device pulsarion_test writes the stream it is given into a file,
// through ALSA's file plugin over its null one, so that no sound card is
// needed. ALSA_CONFIG_PATH names it from the player's working directory:
// libasound takes a blank for the end of a name there.
#pragma once

#include <filesystem>
#include <string>

namespace test_files {

// The device named pulsarion_test (or name), writing into stream.
inline std::string alsa_file_device(const std::filesystem::path& stream,
                                    const std::string& name = "pulsarion_test") {
    return "pcm." + name +
           " {\n"
           "    type file\n"
           "    slave.pcm { type null }\n"
           "    file \"" +
           stream.string() +
           "\"\n"
           "    format \"raw\"\n"
           "}\n";
}

} // namespace test_files
