/*
 * Turns argv into checked options, or into a message and an exit status. Control runs through
 * read_command_line, which settles the program's name, builds the usage, has read_options check
 * every argument and only then looks for --help or --version, so a bad argument anywhere wins over
 * both. The results hold views into argv and pointers into the rows, so both must outlive them.
 * Device names are settled apart from this, from an option value that last_value can supply.
 */
#include "options.h"

#include "device.h"
#include "text.h"
#include "text_file.h"

#include <cstdlib>
#include <unistd.h>

#ifndef PULSARION_VERSION
#error "PULSARION_VERSION is set by the build"
#endif

namespace {

constexpr std::size_t HELP_COLUMN = 24; // where the options' help begins

} // namespace

// Appends to given without clearing it, and on failure leaves there the options read before the
// bad argument.
bool read_options(std::span<char* const> args, std::span<const option_row> rows,
                  std::vector<given_option>& given, std::string& problem) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // A bare "--" is refused like a plain word; it does not mark the end of the options.
        if (!arg.starts_with("--") || arg.size() == 2) {
            problem = "unexpected argument '" + std::string(arg) + "'";
            return false;
        }
        std::string_view name = arg.substr(2);
        std::string_view value;
        bool has_value = false;
        // Splits at the first '=', so --device=a=b has the value "a=b". has_value keeps --device=
        // (an empty value) apart from --device, which takes the next argument.
        if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
        const option_row* row = nullptr;
        // Whole names are compared, so abbreviations are unknown options. The loop runs on after a
        // match: of two rows with one name, the last counts.
        for (const option_row& r : rows) {
            if (name == r.name) {
                row = &r;
            }
        }
        if (row == nullptr) {
            problem = "unknown option '--" + std::string(name) + "'";
            return false;
        }
        if (row->value_name == nullptr && has_value) {
            problem = "--" + std::string(name) + " takes no value";
            return false;
        }
        if (row->value_name != nullptr && !has_value) {
            if (i + 1 == args.size()) {
                problem = "--" + std::string(name) + " needs a value (" + row->value_name + ")";
                return false;
            }
            // Taken as it stands, even when it begins with "--"; moving i on keeps the loop from
            // reading it again as an option.
            value = args[++i];
        }
        given.push_back({row, value});
    }
    return true;
}

std::optional<std::string_view> last_value(std::span<const given_option> given,
                                           std::string_view name) {
    // Stays empty only when the option is absent. An option without a value gives an empty view
    // instead, so the result also tells whether it was given.
    std::optional<std::string_view> value;
    for (const given_option& option : given) {
        if (option.is(name)) {
            value = option.value;
        }
    }
    return value;
}

std::string usage_text(std::string_view program, std::span<const option_row> rows,
                       std::string_view more, std::string_view synopsis) {
    std::string text = "usage: " + std::string(program) + " " + std::string(synopsis) + "\n";
    for (const option_row& row : rows) {
        std::string left = "  --";
        left.append(row.name);
        if (row.value_name != nullptr) {
            left.append(" ").append(row.value_name);
        }
        // Strictly less, so at least one space parts the option from its help. "  --device DEVICE"
        // has 17 characters and is padded to 24; at 24 or more the help starts on a line of its
        // own.
        if (left.size() < HELP_COLUMN) {
            left.resize(HELP_COLUMN, ' ');
        } else {
            left.append("\n").append(HELP_COLUMN, ' ');
        }
        text.append(left);
        for (std::string_view help = row.help;;) {
            const std::size_t end = help.find('\n');
            // On the last line end is npos, and substr then takes all that remains; an empty help
            // still ends its line.
            text.append(help.substr(0, end)).append("\n");
            if (end == std::string_view::npos) {
                break;
            }
            help.remove_prefix(end + 1);
            text.append(HELP_COLUMN, ' ');
        }
    }
    text += more;
    return text;
}

std::string_view program_name(const char* argv0, std::string_view fallback) {
    if (argv0 == nullptr || *argv0 == '\0') {
        return fallback;
    }
    std::string_view name = argv0;
    if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        name = name.substr(slash + 1);
    }
    // A path that ends in '/' leaves nothing after the slash.
    return name.empty() ? fallback : name;
}

int usage_error(std::string_view program, std::string_view problem, std::string_view usage) {
    std::string text = std::string(program) + ": " + std::string(problem) + "\n";
    text += usage;
    write_error(text);
    return USAGE_STATUS;
}

std::string version_text(std::string_view program) {
    // The version is joined to its neighbours as adjacent literals, so the build must define it as
    // a quoted string.
    return std::string(program) + " (Pulsarion) " PULSARION_VERSION "\n";
}

namespace {

// When --help or --version was given, shows the usage or the version (the
// first of them given) on standard output and gives true.
bool answered_help_or_version(std::span<const given_option> given, std::string_view program,
                              std::string_view usage) {
    for (const given_option& option : given) {
        if (option.is(HELP_OPTION.name)) {
            write_all(STDOUT_FILENO, usage);
            return true;
        }
        if (option.is(VERSION_OPTION.name)) {
            write_all(STDOUT_FILENO, version_text(program));
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<command_line> read_command_line(int argc, char** argv, std::string_view fallback,
                                              std::span<const option_row> rows,
                                              std::string_view more, int& status,
                                              std::string_view synopsis) {
    command_line read;
    read.name = program_name(argc > 0 ? argv[0] : nullptr, fallback);
    read.usage = usage_text(read.name, rows, more, synopsis);
    // A negative argc would turn into a huge size, hence the zero.
    std::span<char* const> args(argv, static_cast<std::size_t>(argc > 0 ? argc : 0));
    std::string problem;
    // The program's name is skipped only when there is one: subspan(1) of an empty span is
    // undefined.
    if (!read_options(args.subspan(args.empty() ? 0 : 1), rows, read.given, problem)) {
        status = usage_error(read.name, problem, read.usage);
        return std::nullopt;
    }
    if (answered_help_or_version(read.given, read.name, read.usage)) {
        status = 0;
        return std::nullopt;
    }
    return read;
}

named_device device_named(std::optional<std::string_view> option_value) {
    if (option_value) {
        return {*option_value, "--device"};
    }
    // An empty variable counts as unset, while an empty --device= above is kept as the name.
    if (const char* variable = std::getenv(DEVICE_VARIABLE);
        variable != nullptr && *variable != '\0') {
        return {variable, DEVICE_VARIABLE};
    }
    return {DEFAULT_DEVICE, "the default device"};
}

bool check_named_device(std::optional<std::string_view> option_value, std::string& problem) {
    const named_device named = device_named(option_value);
    // Needed only as the place parse_device writes to; it is dropped on return.
    device_choice choice;
    std::string why;
    if (!parse_device(named.text, choice, why)) {
        problem = named.from + ": " + why;
        return false;
    }
    return true;
}
