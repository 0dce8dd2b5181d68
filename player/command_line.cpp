// The player's command line. Without options it is the program as it always
// was; every option adds to it.
#include "device.h"
#include "follow.h"
#include "menu.h"
#include "options.h"
#include "platform.h"
#include "report.h"
#include "strobe.h"
#include "text.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace player {

namespace {

constexpr option_row OPTIONS[] = {
    HELP_OPTION,
    VERSION_OPTION,
    DEVICE_OPTION,
    {"session", "FILE", "run the session file FILE, not the menu"},
    {"countdown", "N", "with --session: count N seconds down, not asking"},
    {"check", "FILE", "check the session file FILE and report on it"},
    {"plan", "FILE",
     "the plan of the session file FILE as JSON: its figures\n"
     "and its runs over time, at most a few thousand"},
    {"sound", "KIND", "sound with the light: binaural (headphones), isochronic or off"},
    {"carrier", "HZ", "the sound's tone, 50 to 1000 Hz (default 200)"},
    {"volume", "PERCENT", "the sound's level, 1 to 100 (default 30)"},
    {"audio-device", "NAME", "the ALSA device to play on (default: default)"},
    {"progress", nullptr, "a status line while the light flashes, on a terminal"},
    {"events", "FILE", "write what the light does to FILE, one JSON line per event"},
    {"lifeline", "FD", "end, dark, when descriptor FD reaches its end (its writer gone)"},
    {"record", "FILE",
     "write what the light delivered to FILE: each run against its\n"
     "plan, and each session's summary, one JSON line each"},
    {"edges", nullptr, "with --record: every edge's planned and written time too"},
    {"sensor", "SENSOR",
     "read light sensors before the eyes on GPIO input lines,\n"
     "gpio:CHIP:LINE[,LINE] (left eye, right eye), into the record"},
};

// A countdown of 0 to 32767 seconds, digits only.
std::optional<std::int16_t> countdown_seconds(std::string_view text) {
    if (text.size() > 5) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> value = bounded_whole(text, 32767);
    return value ? std::optional<std::int16_t>(static_cast<std::int16_t>(*value)) : std::nullopt;
}

// The options that shape the sound, --sound first.
constexpr const char* SOUND_OPTIONS[] = {"sound", "carrier", "volume", "audio-device"};

constexpr const char* SOUND_MORE = "The environment variable PULSARION_SOUND gives the KIND "
                                   "when --sound is not given.\n";

// A number written whole, as from_chars reads it; false for anything else.
template <class Number> bool whole_text_number(std::string_view text, Number& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The sound asked for, from the options and the environment. Gives false with
// what is wrong in problem; wanted is false when no sound is asked for, and
// silenced true when it is turned off (off).
bool read_sound(std::span<const given_option> given, bool& wanted, bool& silenced,
                sound_settings& settings, std::string& problem) {
    const char* from_environment = std::getenv("PULSARION_SOUND");
    std::string_view kind = from_environment != nullptr ? from_environment : "";
    std::string_view kind_source = "PULSARION_SOUND";
    bool given_kind = !kind.empty(); // an empty PULSARION_SOUND asks for none
    for (const given_option& option : given) {
        if (option.is("sound")) {
            kind = option.value;
            kind_source = "--sound";
            given_kind = true;
        } else if (option.is("carrier")) {
            double hz = 0;
            if (!whole_text_number(option.value, hz) || !(hz >= 50 && hz <= 1000)) {
                problem = "--carrier takes a tone from 50 to 1000 Hz, not '" +
                          std::string(option.value) + "'";
                return false;
            }
            settings.carrier_hz = static_cast<float>(hz);
        } else if (option.is("volume")) {
            int percent = 0;
            if (!whole_text_number(option.value, percent) || percent < 1 || percent > 100) {
                problem = "--volume takes a whole percentage from 1 to 100, not '" +
                          std::string(option.value) + "'";
                return false;
            }
            settings.volume_percent = percent;
        } else if (option.is("audio-device")) {
            if (option.value.empty()) {
                problem = "--audio-device takes the name of an ALSA device";
                return false;
            }
            settings.device = option.value;
        }
    }
    wanted = given_kind && kind != "off";
    silenced = given_kind && kind == "off";
    if (kind == "binaural") {
        settings.kind = sound_kind::binaural;
    } else if (kind == "isochronic") {
        settings.kind = sound_kind::isochronic;
    } else if (wanted) {
        problem = std::string(kind_source) + " takes binaural, isochronic or off, not '" +
                  std::string(kind) + "'";
        return false;
    }
    return true;
}

} // namespace

int player_command(int argc, char** argv) {
    int status = 0;
    const std::optional<command_line> read = read_command_line(
        argc, argv, "player", OPTIONS, std::string(DEVICE_USAGE) + SOUND_MORE, status);
    if (!read) {
        return status;
    }
    const std::string_view name = read->name;
    const std::string& usage = read->usage;
    const std::vector<given_option>& given = read->given;
    std::string problem;
    // Session files: the last --session, --check and --countdown given count.
    // (An option's value is a whole argument or its end, so it ends in a NUL.)
    const std::optional<std::string_view> session_value = last_value(given, "session");
    const std::optional<std::string_view> check_value = last_value(given, "check");
    const std::optional<std::string_view> plan_value = last_value(given, "plan");
    const std::optional<std::string_view> countdown = last_value(given, "countdown");
    const char* session = session_value ? session_value->data() : nullptr;
    const char* plan = plan_value ? plan_value->data() : nullptr;
    // --check and --plan tell of a file and run nothing.
    const char* check = check_value ? check_value->data() : plan;
    const char* telling = check_value ? "--check" : "--plan";
    if (session != nullptr && check != nullptr) {
        return usage_error(name, std::string("--session and ") + telling + " cannot go together",
                           usage);
    }
    if (check_value && plan != nullptr) {
        return usage_error(name, "--check and --plan cannot go together", usage);
    }
    if (countdown && session == nullptr) {
        return usage_error(name, "--countdown goes with --session", usage);
    }
    std::optional<std::int16_t> count;
    if (countdown && !(count = countdown_seconds(*countdown))) {
        return usage_error(name, "--countdown takes a whole number of seconds, 0 to 32767", usage);
    }
    bool sound_wanted = false;
    bool sound_silenced = false;
    sound_settings sound;
    if (!read_sound(given, sound_wanted, sound_silenced, sound, problem)) {
        return usage_error(name, problem, usage);
    }
    // Sound options that could change nothing are refused, not ignored.
    const char* sound_option = nullptr;
    const char* tone_option = nullptr; // the first but --sound
    for (const given_option& option : given) {
        for (const char* word : SOUND_OPTIONS) {
            if (option.is(word) && (sound_option == nullptr || option.is("sound"))) {
                sound_option = word;
            }
            if (option.is(word) && !option.is("sound") && tone_option == nullptr) {
                tone_option = word;
            }
        }
    }
    if (sound_option != nullptr && check != nullptr) {
        return usage_error(name, std::string("--") + sound_option + " does not go with " + telling,
                           usage);
    }
    // The lifeline, before anything is lit: from here on the program ends
    // when the one who holds its other end is gone.
    if (const std::optional<std::string_view> lifeline = last_value(given, "lifeline")) {
        const std::optional<std::uint64_t> fd = bounded_whole(*lifeline, 1 << 20);
        if (!fd || lifeline->size() > 7) {
            return usage_error(name, "--lifeline takes a descriptor's number", usage);
        }
        if (!end_with_lifeline(static_cast<int>(*fd), problem)) {
            return usage_error(name, problem, usage);
        }
    }
    // The device, before anything is written to it.
    if (!choose_named_device(last_value(given, "device"), problem)) {
        return usage_error(name, problem, usage);
    }
    // A session file is read and checked before anything starts.
    std::optional<session_file> file;
    if (const char* path = check != nullptr ? check : session; path != nullptr) {
        if (!(file = good_session_file(path))) {
            return USAGE_STATUS;
        }
    }
    // A session with sound statements plays sound unless it is turned off;
    // the options give the sound before its first statement.
    const bool session_sounds = session != nullptr && file->sounds;
    if (tone_option != nullptr && (sound_silenced || (!sound_wanted && !session_sounds))) {
        return usage_error(name,
                           std::string("--") + tone_option +
                               (sound_silenced
                                    ? " does not go with sound off"
                                    : " goes with --sound (or the variable PULSARION_SOUND)"),
                           usage);
    }
    sound_wanted = sound_wanted || (session_sounds && !sound_silenced);
    // The record of the delivery, refused where it could record nothing.
    const std::optional<std::string_view> record = last_value(given, "record");
    const std::optional<std::string_view> sensor = last_value(given, "sensor");
    const bool edges = last_value(given, "edges").has_value();
    if (edges && !record) {
        return usage_error(name, "--edges goes with --record", usage);
    }
    if (check != nullptr && (record || sensor || edges)) {
        return usage_error(name,
                           std::string("--") +
                               (record   ? "record"
                                : sensor ? "sensor"
                                         : "edges") +
                               " does not go with " + telling,
                           usage);
    }
    if (sensor) {
        gpio_choice lines;
        if (!parse_sensor(*sensor, lines, problem)) {
            return usage_error(name, "--sensor: " + problem, usage);
        }
        device_choice device;
        if (parse_device(device_named(last_value(given, "device")).text, device, problem)) {
            if (const std::string clash = sensor_clash(device, lines); !clash.empty()) {
                return usage_error(name, "--sensor: " + clash, usage);
            }
        }
    }
    if (plan != nullptr && !check_value) {
        return plan_command(*file);
    }
    if (check != nullptr) {
        return check_command(*file);
    }
    note_flash_timing();
    if (const std::optional<std::string_view> events = last_value(given, "events"); events) {
        if (!follow_events(events->data(), problem)) {
            write_error("pulsarion: " + problem + "\n");
            return USAGE_STATUS;
        }
    }
    if (record || sensor || last_value(given, "events")) {
        if (!follow_delivery(record ? record->data() : nullptr, edges, sensor.value_or(""),
                             problem)) {
            write_error("pulsarion: " + problem + "\n");
            return USAGE_STATUS;
        }
    }
    if (last_value(given, "progress")) {
        follow_progress();
    }
    if (sound_wanted) {
        if (start_sound(sound, problem)) {
            use_volume_keys();
        } else {
            write_error("pulsarion: " + problem + "; going on without sound\n");
        }
    }
    // The events are all written when the command ends.
    struct events_closer {
        ~events_closer() { follow_close(); }
    } closer;
    if (session != nullptr) {
        return session_command(*file, count);
    }
    return player_main();
}

} // namespace player
