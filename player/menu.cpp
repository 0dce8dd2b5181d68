#include "menu.h"
#include "console.h"
#include "platform.h"
#include "programs.h"
#include "strobe.h"

#include <string>

namespace player {

namespace {

constexpr const char* VERSION = "ii.0.alpha4.2";

// A row's action runs the mode, after the countdown when the row asks for one
// (a key during the countdown cancels it); a row without an action quits.
struct menu_row {
    char key;
    void (*action)();
    bool after_count_down;
};

// clang-format off
constexpr menu_row MENU[] = {
    // key  action            after the countdown
    {'1',   lights_on_mode,   false},
    {'2',   stroboscopy_mode, false},
    {'3',   delta_force,      true},
    {'4',   quick_theta,      true},
    {'5',   plastik,          true},
    {'Q',   nullptr,          false},
    {'q',   nullptr,          false},
};
// clang-format on

} // namespace

void print_banner() {
    print("\n\n             P u l s a r i o n  .:.  %s  .:.  Summer 1998\n", VERSION);
    print_text("             -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-");
    print_text(
        "\n\n  [1]=LightsOn  [2]=Stroboscopy  [3]=Delta Force  [4]=Quick Theta  [5]=Plastik");
    print_text("\n\nMode of frazzle? (q=quit): ");
}

int menu_pass() {
    light_rests(); // no run follows until the user asks for one
    print_banner();
    std::string line;
    if (!read_line(line)) {
        print_text("\n"); // the shell's prompt starts on its own line
        return 0;
    }
    if (line.empty()) {
        return 1;
    }
    for (const menu_row& row : MENU) {
        if (row.key == line[0]) {
            if (row.action == nullptr) {
                return 0;
            }
            if (!row.after_count_down || count_down() == 1) {
                row.action();
            }
            return 1;
        }
    }
    return 1;
}

void lights_on_mode() {
    pair_on(pair);
    print_text("\nLights [ON]   (press enter to end)");
    std::string line;
    read_line(line); // the end of input ends the wait as Enter does
    print_text("Lights [OFF]");
    pair_off(pair);
}

int player_main() {
    all_off();
    load_channels(pair);
    while (menu_pass() != 0) {
    }
    return 0;
}

} // namespace player
