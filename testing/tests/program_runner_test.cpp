// The launcher against the shell and a few standard tools.
#include "program_runner.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A directory of the build tree that only its owner may enter, for what is
// run from there (a TMPDIR may not allow that); removed at the end.
struct private_directory {
    fs::path path;
    private_directory() {
        // mkdtemp makes just the last component of its path, so the parent has to exist first.
        fs::create_directories(PULSARION_SCRATCH_DIR);
        // mkdtemp writes the final name over the six X's in place, which is why this is a writable
        // string and why it can serve as the path afterwards.
        std::string pattern = PULSARION_SCRATCH_DIR "/private.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path = pattern;
        fs::permissions(path, fs::perms::owner_all);
    }
    ~private_directory() { fs::remove_all(path); }
};

// The script travels as one argument, so it needs no quoting beyond the shell's own.
runner::result shell(const std::string& script, const std::string& input = "") {
    return runner::run({.argv = {"sh", "-c", script}, .input = input});
}

TEST(program_runner, InputOutputErrorAndStatusApart) {
    runner::result r = shell("cat; echo gone >&2; exit 3", "two\nlines\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "two\nlines\n");
    EXPECT_EQ(r.err, "gone\n");
}

TEST(program_runner, InputLargerThanAPipeHoldsArrivesWhole) {
    std::string input;
    // 1 MiB is far more than the 64 KiB a Linux pipe holds by default. cat writes while it reads,
    // so a runner that wrote all the input before reading any output would block, with both pipes
    // full. Counting numbers, unlike one repeated character, also show a lost or swapped piece.
    for (int i = 0; input.size() < (1u << 20); ++i) {
        input += std::to_string(i) + "\n";
    }
    runner::result r = runner::run({.argv = {"cat"}, .input = input});
    EXPECT_EQ(r.status, 0);
    // Compared as a bool so that a failure prints two sizes and not a megabyte of text.
    EXPECT_TRUE(r.out == input) << r.out.size() << " of " << input.size() << " bytes";
}

TEST(program_runner, InputLeftUnreadCostsNothing) {
    // The shell ends without reading, so the writer is left with a pipe that has no reader. That
    // must neither end the test process nor spoil the status of 0.
    runner::result r = shell("exit 0", std::string(1u << 20, 'x'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(program_runner, ThePatienceEndsAProgramThatNeitherEndsNorReads) {
    // With no input the runner merely waits for an end; with 1 MiB its writing stalls too, since
    // sleep reads nothing and the pipe fills up. The patience has to cover both.
    for (std::string input : {std::string(), std::string(1u << 20, 'x')}) {
        SCOPED_TRACE(input.size());
        runner::result r =
            runner::run({.argv = {"sleep", "600"}, .input = input, .patience = 50ms});
        // A status of -1 says that there was no exit; killed tells the runner's own kill from a
        // signal that came from elsewhere.
        EXPECT_EQ(r.status, -1);
        EXPECT_TRUE(r.killed);
    }
}

TEST(program_runner, APatienceIsForQuietNotForWork) {
    // Busy for longer than its patience, but never quiet for that long.
    runner::result r =
        runner::run({.argv = {"sh", "-c", "for i in 1 2 3 4 5 6; do echo $i; sleep 0.1; done"},
                     .patience = 2s});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\n2\n3\n4\n5\n6\n");
}

TEST(program_runner, ASignalIsNoExit) {
    // $$ is the shell's own process id, so the signal ends the very process whose status is
    // reported, after its output is written.
    runner::result r = shell("echo first; kill -KILL $$");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.out, "first\n");
}

TEST(program_runner, TheProgramFindsSigpipeAsUsual) {
    // yes ends quietly by the signal when head has gone, not by a write error.
    runner::result r = shell("yes | head -n 1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "y\n");
    // An ignored signal stays ignored across exec. Were SIGPIPE still ignored in the program, yes
    // would complain here of a failed write, while the pipeline's status, being that of head,
    // would be 0 all the same.
    EXPECT_EQ(r.err, "");
}

TEST(program_runner, RunsInItsDirectory) {
    // Declared outside the block because the last run needs the path after the scratch directory
    // has gone.
    fs::path dir;
    {
        test_files::scratch_directory scratch;
        // pwd -P prints a path free of symbolic links, so the expected one has to be resolved as
        // well.
        dir = fs::canonical(scratch.path());
        fs::create_directory("in it");
        runner::result r = runner::run({.argv = {"pwd", "-P"}, .dir = dir / "in it"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, (dir / "in it").string() + "\n");
    }
    // A directory that cannot be entered gives 126, apart from the 127 of a program that is not
    // found.
    EXPECT_EQ(runner::run({.argv = {"pwd"}, .dir = dir}).status, 126);
}

TEST(program_runner, TheEnvironmentLeftOutReplacedAndAdded) {
    setenv("RUNNER_TEST_DROP_ME", "1", 1);
    setenv("RUNNER_TEST_KEEP", "old", 1);
    // An entry of unset works as a prefix: RUNNER_TEST_DROP has to take out RUNNER_TEST_DROP_ME as
    // well.
    runner::result r = runner::run({.argv = {"env"},
                                    .env = {"RUNNER_TEST_KEEP=new", "RUNNER_TEST_ADDED="},
                                    .unset = {"RUNNER_TEST_DROP"}});
    unsetenv("RUNNER_TEST_DROP_ME");
    unsetenv("RUNNER_TEST_KEEP");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("RUNNER_TEST_DROP"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("RUNNER_TEST_KEEP=old"), std::string::npos) << r.out;
    // The newline in front ties the match to the start of a line, so the tail of some longer name
    // cannot pass for it.
    EXPECT_NE(r.out.find("\nRUNNER_TEST_KEEP=new\n"), std::string::npos) << r.out;
    // An empty value is still a variable that is set, and so has its line.
    EXPECT_NE(r.out.find("\nRUNNER_TEST_ADDED=\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PATH="), std::string::npos) << r.out;
}

TEST(program_runner, AProgramFindsRoomForTemporaryFiles) {
    const char* own = std::getenv("TMPDIR");
    // Copied at once, because the calls below that change the environment may invalidate what
    // getenv returned; own itself is afterwards just compared with null.
    const std::string kept = own != nullptr ? own : "";
    unsetenv("TMPDIR");
    runner::result scratch = shell("echo \"$TMPDIR\"");
    setenv("TMPDIR", "/somewhere else", 1);
    runner::result given = shell("echo \"$TMPDIR\"");
    // The environment belongs to the whole process, so the tests that follow would see a TMPDIR
    // left changed.
    if (own != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    // Where the tests make their scratch directories, when this process names none.
    EXPECT_EQ(scratch.out, PULSARION_SCRATCH_DIR "\n");
    EXPECT_TRUE(fs::is_directory(PULSARION_SCRATCH_DIR));
    EXPECT_EQ(given.out, "/somewhere else\n");
}

TEST(program_runner, AProgramWithoutASlashIsLookedUpOnTheGivenPath) {
    private_directory private_dir;
    fs::path dir = private_dir.path;
    fs::path script = dir / "runner-test-hello";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before anything runs it.
    std::ofstream(script) << "#!/bin/sh\necho hello from \"$0\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // The program has to be found on the PATH handed to it, not on this process's. The script
    // manages with that one directory, since /bin/sh is named in full and echo is built into the
    // shell.
    runner::result found =
        runner::run({.argv = {"runner-test-hello"}, .env = {"PATH=" + dir.string()}});
    runner::result by_path = runner::run({.argv = {script.string()}});
    runner::result missing = runner::run({.argv = {"runner-test-hello"}});
    EXPECT_EQ(found.status, 0);
    // The kernel hands the interpreter the path that was executed, so $0 shows the full name found
    // by the lookup.
    EXPECT_EQ(found.out, "hello from " + script.string() + "\n");
    EXPECT_EQ(by_path.out, found.out);
    EXPECT_EQ(missing.status, 127);
}

TEST(program_runner, NothingToRunRunsNothing) {
    runner::result r = runner::run({});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
}

TEST(program_runner, DescriptorThreeIsASidePipeOnlyWhenAsked) {
    // Descriptor 3 is reached in two ways, by duplicating it and by opening it anew through
    // /dev/fd. On Linux the second works for a pipe but not for a socket.
    runner::result with = runner::run(
        {.argv = {"sh", "-c", "echo aside >&3; echo out; echo more >/dev/fd/3"}, .side = true});
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.out, "out\n");
    EXPECT_EQ(with.side, "aside\nmore\n");
    // Nothing of this process's own leaks in either.
    runner::result without = shell("echo aside >&3");
    // With descriptor 3 closed the shell cannot make the redirection, and the command fails.
    EXPECT_NE(without.status, 0);
    EXPECT_EQ(without.side, "");
}

TEST(program_runner, AFileSizeLimitStandsForAFullDisk) {
    test_files::scratch_directory scratch;
    // head wants to write 100 bytes, and the file stops at 10. The limit applies to regular files,
    // so what the shell says on its pipes still gets through.
    runner::result r =
        runner::run({.argv = {"sh", "-c", "head -c 100 /dev/zero > f; echo $? >&2; wc -c < f"},
                     .file_size_limit = 10});
    EXPECT_EQ(r.out, "10\n");
    EXPECT_NE(r.err, "0\n"); // the write past the limit failed, and said so
}

TEST(program_runner, TypingWaitsForTheScreen) {
    // Each step pairs a text to wait for with the keys typed once it shows. "\r" is the Enter key,
    // which a terminal in its usual mode turns into the newline that read waits for.
    runner::result r =
        runner::run({.argv = {"sh", "-c",
                              "printf 'name? '; read a; echo \"got $a\"; printf 'again? '; read b; "
                              "echo \"and $b\""},
                     .terminal = true,
                     .typing = {{"name? ", "one\r"}, {"again? ", "two\r"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.typed_all);
    // The terminal echoes what is typed, and shows each line end as "\r\n".
    EXPECT_EQ(r.out, "name? one\r\ngot one\r\nagain? two\r\nand two\r\n");
    EXPECT_TRUE(r.left_cooked);
}

TEST(program_runner, AStepWhoseTextNeverShowsIsNotTyped) {
    runner::result r = runner::run({.argv = {"sh", "-c", "echo hello; read a; echo \"got $a\""},
                                    .terminal = true,
                                    .typing = {{"hello", "x\r"}, {"goodbye", "y\r"}},
                                    .patience = 2s});
    EXPECT_FALSE(r.typed_all);
    EXPECT_NE(r.out.find("got x"), std::string::npos) << r.out;
    // Neither the script's output nor the first step holds a y, so a single one would be the echo
    // of the second step.
    EXPECT_EQ(r.out.find("y"), std::string::npos) << r.out;
}

TEST(program_runner, ATerminalLeftRawIsSeen) {
    // Terminal settings belong to the terminal and outlive the process that changed them, so they
    // can still be examined after the shell has ended.
    runner::result r =
        runner::run({.argv = {"sh", "-c", "stty raw -echo; echo set"}, .terminal = true});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("set"), std::string::npos);
    EXPECT_FALSE(r.left_cooked);
}

TEST(program_runner, AProgramIsReadWhileItRunsAndKilledAtWill) {
    runner::process p({.argv = {"sh", "-c", "echo ready; sleep 600"}});
    EXPECT_TRUE(p.wait_for("ready\n"));
    EXPECT_EQ(p.output(), "ready\n");
    runner::result r = p.kill();
    // A kill asked for by the caller is reported just like one at the end of the patience.
    EXPECT_TRUE(r.killed);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "ready\n");
}

TEST(program_runner, InATerminalSignalsReachTheProgram) {
    // exec puts sleep in the shell's own process, so the signal reported at the end is the one
    // that sleep died of. The wait makes sure that the shell has got as far as its echo before it
    // is signalled.
    runner::process p({.argv = {"sh", "-c", "echo waiting; exec sleep 600"}, .terminal = true});
    ASSERT_TRUE(p.wait_for("waiting"));
    p.send(SIGTERM);
    runner::result r = p.finish();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(r.killed);
}

TEST(program_runner, UnderJobControlAStopIsReportedAndTheProgramContinued) {
    runner::process p({.argv = {"sh", "-c", "echo before; kill -TSTP $$; echo after"},
                       .terminal = true,
                       .job_control = true});
    ASSERT_TRUE(p.wait_for_stop());
    // The shell stops itself between its two echoes, so the second can appear after the resume and
    // not before.
    EXPECT_EQ(p.output().find("after"), std::string::npos);
    p.resume();
    EXPECT_TRUE(p.wait_for("after"));
    runner::result r = p.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "before\r\nafter\r\n");
}

TEST(program_runner, OnPipesAStopFromOutsideIsSeenAndTheProgramContinued) {
    // Input kept open holds the shell in read. At an end of input read would return at once, and
    // the program could be over before the stop arrives.
    runner::process p({.argv = {"sh", "-c", "echo ready; read a; echo \"got $a\""},
                       .input_kept_open = true,
                       .job_control = true,
                       .patience = 20s});
    ASSERT_TRUE(p.wait_for("ready\n"));
    p.send(SIGTSTP);
    ASSERT_TRUE(p.wait_for_stop());
    p.resume();
    p.type("x\n");
    EXPECT_TRUE(p.wait_for("got x\n"));
    runner::result r = p.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.killed);
    // An end is no stop.
    runner::process ending({.argv = {"true"}, .job_control = true});
    // Waiting for a stop also returns when the program ends, with false, and finish still has the
    // exit status to give.
    EXPECT_FALSE(ending.wait_for_stop());
    EXPECT_EQ(ending.finish().status, 0);
}

TEST(program_runner, InputKeptOpenEndsWhenClosed) {
    // read takes the first line and leaves the rest to cat, which goes on until the end of input.
    // So "end" cannot be printed before close_input.
    runner::process p({.argv = {"sh", "-c", "read a; echo \"got $a\"; cat; echo end"},
                       .input = "first\n",
                       .input_kept_open = true});
    ASSERT_TRUE(p.wait_for("got first\n"));
    // What is typed later still reaches it, and it reads on for more.
    p.type("more\n");
    ASSERT_TRUE(p.wait_for("more\n"));
    EXPECT_EQ(p.output().find("end"), std::string::npos);
    p.close_input();
    runner::result r = p.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.out, "got first\nmore\nend\n");
}

TEST(program_runner, TheEndGivesTheProcessorTimeAndTheMemoryTaken) {
    // 64 MiB read into one buffer, sixteen times: the buffer is resident,
    // and clearing 1 GiB takes the kernel a while.
    runner::result busy = runner::run(
        {.argv = {"dd", "if=/dev/zero", "of=/dev/null", "bs=64M", "count=16", "iflag=fullblock"}});
    ASSERT_EQ(busy.status, 0) << busy.err;
    // One block of 64M is 64 * 1024 = 65536 KiB, and dd holds a whole block in memory.
    EXPECT_GE(busy.peak_kib, 64 * 1024);
    EXPECT_GT(busy.cpu_seconds, 0.01);
    const auto busy_wall = std::chrono::duration<double>(busy.ended - busy.started).count();
    // A single thread cannot use more processor time than passes on the clock; the margin is for
    // coarse accounting. A run of 0.2 s may thus claim up to 0.27 s.
    EXPECT_LE(busy.cpu_seconds, busy_wall * 1.1 + 0.05) << "one thread, in " << busy_wall << " s";
    // Asleep, a program takes time but next to no processor.
    runner::result idle = runner::run({.argv = {"sleep", "0.3"}});
    ASSERT_EQ(idle.status, 0);
    EXPECT_GE(idle.ended - idle.started, 300ms);
    EXPECT_LT(idle.cpu_seconds, 0.1);
    EXPECT_GT(idle.peak_kib, 0);
    // The idle program runs second on purpose: a peak taken over all children so far would still
    // show the 64 MiB of dd.
    EXPECT_LT(idle.peak_kib, busy.peak_kib);
}

TEST(program_runner, AsAPlainUserNeitherProgramNorLibraryNorDirectoryNeedsAWayIn) {
    if (!runner::plain_user_available()) {
        GTEST_SKIP() << "run as root, and there is no user nobody to stand for a plain user";
    }
    // This may be null when the test is not run as root; the next line reads it for root alone,
    // where the check above has asked for that user.
    const passwd* nobody = getpwnam("nobody");
    const uid_t plain = geteuid() == 0 ? nobody->pw_uid : geteuid();
    // A program, a library to preload (with a blank in its name) and a
    // working directory, all where only this process's user may go.
    private_directory private_dir;
    const fs::path program = private_dir.path / "cat";
    fs::copy_file("/bin/cat", program);
    // RTLD_NOLOAD yields a handle only for a library already in this process, and the address of
    // cos then leads to the file it was loaded from.
    void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libm, nullptr);
    Dl_info found{};
    ASSERT_NE(dladdr(dlsym(libm, "cos"), &found), 0);
    // The loader splits LD_PRELOAD at blanks, so this path, passed on as it is, would be taken for
    // four names.
    const fs::path library = private_dir.path / "a copy of libm.so";
    fs::copy_file(found.dli_fname, library);
    fs::create_directory(private_dir.path / "work");
    test_files::write_file(private_dir.path / "work" / "mine", "only mine\n");
    // Mode 0 shuts out the file's owner but not root, so the refusal expected below also shows
    // that root's powers are gone.
    fs::permissions(private_dir.path / "work" / "mine", fs::perms::none);

    runner::result r = runner::run({.argv = {program.string(), "/proc/self/status", "mine"},
                                    .dir = private_dir.path / "work",
                                    .env = {"LD_PRELOAD=" + library.string()},
                                    .as_plain_user = true});
    // The user is the plain one, everything started, and what the directory
    // holds is still that user's to be refused.
    EXPECT_NE(r.out.find("\nUid:\t" + std::to_string(plain) + "\t"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("only mine"), std::string::npos);
    EXPECT_NE(r.err.find("mine: Permission denied"), std::string::npos) << r.err;
    // A preload that fails gives a message and the program runs on, so a good start proves little;
    // the list of mapped files shows whether the library is really there.
    runner::result maps = runner::run({.argv = {program.string(), "/proc/self/maps"},
                                       .dir = private_dir.path / "work",
                                       .env = {"LD_PRELOAD=" + library.string()},
                                       .as_plain_user = true});
    EXPECT_NE(maps.out.find("a copy of libm.so"), std::string::npos) << maps.err;
}

TEST(program_runner, LinesOfOutputKeepTheirNewlines) {
    struct row {
        const char* text;
        std::vector<std::string> lines;
    };
    // An empty text has no line at all, and a last line without a newline is kept without one, so
    // the lines put together give back the text.
    const row rows[] = {
        {"", {}},
        {"one\ntwo\n", {"one\n", "two\n"}},
        {"one\nunfinished", {"one\n", "unfinished"}},
        {"\n\n", {"\n", "\n"}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(runner::lines_of(r.text), r.lines) << r.text;
    }
}

} // namespace
