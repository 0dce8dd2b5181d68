/*
 * Runs the setup dialogue from dark port to saved file. The wizard lights every line, has the user
 * wire an LED, and calls the probe once for each of the two wires; the two channels found are then
 * ordered into the shared pair, which is saved. A probe that finds nothing ends the run early,
 * before the pair is set or saved.
 */
#include "configurator.h"
#include "console.h"
#include "platform.h"
#include "text.h"

#include <string>

namespace configurator {

channel_pair pair = {};

namespace {

// Any line goes on; so does the end of input.
void pause() {
    // The result of the read is ignored, so at the end of input the dialogue runs on into a probe,
    // which takes each missing answer as no and so ends.
    print_text("<-- enter to continue -->");
    std::string line;
    read_line(line);
}

} // namespace

void assign_eyes(const light_channel& first, const light_channel& second) {
    // Data pin 2 (888, mask 1) followed by control pin 17 (890, mask 8) compares 888 > 890, which
    // is false, so the second wire becomes the left eye.
    bool first_is_left =
        first.port == second.port ? first.mask > second.mask : first.port > second.port;
    if (first_is_left) {
        pair = {first, second};
        print_text("\n\n!-MAKE-NOTE-! Left eye is on the first found wire. Right eye on second.\n");
    } else {
        pair = {second, first};
        print_text("\n\n!-MAKE-NOTE-! Right eye is on the first found wire. Left eye on second.\n");
    }
}

bool wiring_wizard() {
    print_text("\n\nPulsarion II .:. ZOR.CFG generator [beta-1]\n");
    print_text("----------------------------------\n");

    print_text("1.0: All outgoing wires are turned on.\n");
    // Must come before the first probe, which only turns lines off: control lines stay lit through
    // its data phase because of this call.
    all_on();
    pause();

    print_text("2.0: Strip one of the insulated parallel cable wires.\n");
    print_text("2.1: Attach the LED positive lead to this stripped wire and the negative.\n");
    print_text("     lead to the exposed (non-insulated) parallel cable wiring.\n");
    print_text("2.2: Does the LED light? If not, try swapping your wire/lead connections.\n");
    print_text("     If the LED lights, note which lead is negative and which is positive.\n");
    print_text("     If it doesn't light then you must have chosen an incoming only wire.\n");
    print_text("     Strip a new wire and try again. If it seems that no wires are working\n");
    print_text("     then your LED might be dead.\n");
    pause();

    print_text("3.0: One by one the parallel wires (pins) will be turned off.\n");
    print_text("3.1: When you see your LED go out, answer 'y' to the question, otherwise\n");
    print_text("     you can just press enter.\n");
    pause();

    std::optional<light_channel> first = probe_wire();
    if (!first) {
        return false;
    }

    // The registers keep what the first probe left: only the lines it left
    // lit light the second LED while it is wired.
    print_text("\n4.0: Repeat steps 2.0 - 3.1 with a new positive (insulated) wire.\n");
    pause();

    // This probe starts over at 127 on the data register, relighting lower data lines that the
    // first one turned off.
    std::optional<light_channel> second = probe_wire();
    if (!second) {
        return false;
    }

    assign_eyes(*first, *second);
    return true;
}

int configurator_main() {
    all_off();
    // A failed probe has already stepped both registers down to 0 (control: 15, 7, 3, 1, 0), so
    // this return needs no further darkening.
    if (!wiring_wizard()) {
        return 0; // the probe has said why; zor.cfg stays as it was
    }
    bool saved = save_channels(pair);
    if (pair.left == pair.right) {
        // Written as always; but the two eyes cannot flash apart.
        write_error("pulsarion: both eyes are on one line (" + std::to_string(pair.left.port) +
                    " " + std::to_string(pair.left.mask) +
                    " in zor.cfg): the same wire was found twice, so alternating sessions light "
                    "both eyes together. Run the configurator again with a second wire for the "
                    "other LED.\n");
    }
    // The save result is held until here so that the port goes dark after a failed save too.
    all_off();
    return saved ? 0 : 1;
}

} // namespace configurator
